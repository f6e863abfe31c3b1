/*
 * Feeds hand-made document JSON to doclingPictureRegions and checks the rectangles it returns for
 * each page. The helpers box and picture build the input, so that one document can mix usable
 * pictures with ones that have to be dropped. Roots of the wrong shape follow, which must give an
 * empty result and not throw.
 */
#include "reader/docling_picture_regions.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tomelet {
namespace {

using nlohmann::json;

json box(double l, double t, double r, double b, const char* origin = "BOTTOMLEFT") {
    return {{"l", l}, {"t", t}, {"r", r}, {"b", b}, {"coord_origin", origin}};
}

json picture(json prov, const char* layer = nullptr) {
    json p{{"prov", std::move(prov)}};
    if (layer) p["content_layer"] = layer;
    return p;
}

void expectRect(const NormalizedRect& r, double x, double y, double w, double h) {
    EXPECT_NEAR(r.x, x, 1e-9);
    EXPECT_NEAR(r.y, y, 1e-9);
    EXPECT_NEAR(r.width, w, 1e-9);
    EXPECT_NEAR(r.height, h, 1e-9);
}

TEST(DoclingPictureRegionsTest, VisiblePicturesByPageAsFractionsFromTheBottomLeft) {
    const json document{
        {"pages",
         {{"1", {{"size", {{"width", 200}, {"height", 400}}}}},
          {"2", {{"size", {{"width", 100}, {"height", 100}}}}},
          {"3", {{"size", {{"width", 0}, {"height", 100}}}}},
          {"x", {{"size", {{"width", 100}, {"height", 100}}}}}}},
        {"pictures",
         json::array({
             picture(json::array({{{"page_no", 1}, {"bbox", box(20, 300, 120, 100)}}})),
             // Top-left origin: flipped.
             picture(json::array({{{"page_no", 1}, {"bbox", box(0, 40, 100, 140, "topleft")}}})),
             // Two pages, a fractional page number, a box past the page edge.
             picture(json::array({{{"page_no", 2.7}, {"bbox", box(50, 50, 150, 120)}},
                                  {{"page_no", 1}, {"bbox", box(0, 0, 200, 400)}}}),
                     "furniture"),
             picture(json::array({{{"page_no", 2}, {"bbox", box(0, 0, 50, 50)}}}), "invisible"),
             picture(json::array({{{"page_no", 2}, {"bbox", box(10, 10, 10, 50)}}})),  // no width
             picture(json::array({{{"page_no", 3}, {"bbox", box(0, 0, 50, 50)}}})),   // no page size
             picture(json::array({{{"page_no", 9}, {"bbox", box(0, 0, 50, 50)}}})),   // unknown page
             picture(json::array({{{"page_no", "2"}, {"bbox", box(0, 0, 50, 50)}}})),
             picture(json::array({{{"page_no", 2}, {"bbox", {{"l", 0}, {"t", 1}, {"r", 2}}}}})),
             picture(json::array({{{"page_no", 2}, {"bbox", box(0, 0, 50, 50)}}, 7})),  // not all objects
         })},
    };
    const auto regions = doclingPictureRegions(document);
    ASSERT_EQ(regions.size(), 2u);
    ASSERT_EQ(regions.at(1).size(), 3u);
    // On a page of 200 by 400: x = 20/200, y = 100/400, width = 100/200, height = (300 - 100)/400.
    expectRect(regions.at(1)[0], 0.1, 0.25, 0.5, 0.5);
    // The box's lower edge is 140 of 400 from the top, so y = 1 - 140/400 = 0.65. The origin is
    // recognised in lower case too.
    expectRect(regions.at(1)[1], 0, 0.65, 0.5, 0.25);
    expectRect(regions.at(1)[2], 0, 0, 1, 1);
    // An entry that isn't an object drops its whole picture: the good box beside the 7 would
    // otherwise be a second region here.
    ASSERT_EQ(regions.at(2).size(), 1u);
    // Page number 2.7 counts as page 2. The box has t below b, so its edges are put in order (50
    // to 120) and then cut at 100, which leaves the upper right quarter.
    expectRect(regions.at(2)[0], 0.5, 0.5, 0.5, 0.5);

    for (const auto& broken : {json(nullptr), json::object(), json{{"pictures", "x"}},
                               json{{"pictures", json::array({1})}, {"pages", document["pages"]}}})
        EXPECT_TRUE(doclingPictureRegions(broken).empty()) << broken.dump();
}

} // namespace
} // namespace tomelet
