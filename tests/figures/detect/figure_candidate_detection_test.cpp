#include "figures/detect/book_figure_detector.h"

#include "model/json_codec.h"

#include <gtest/gtest.h>

#include <tuple>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tomelet {
namespace {

using json::Json;

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

void expectDetectedRect(const std::optional<NormalizedRect>& actual, NormalizedRect expected) {
    ASSERT_TRUE(actual);
    EXPECT_NEAR(actual->x, expected.x, 1e-9);
    EXPECT_NEAR(actual->y, expected.y, 1e-9);
    EXPECT_NEAR(actual->width, expected.width, 1e-9);
    EXPECT_NEAR(actual->height, expected.height, 1e-9);
}

// A DoclingDocument with pages of 1000 × 1000 units, built item by item.
struct DoclingBuilder {
    Json doc = {{"pages", Json::object()}, {"texts", Json::array()}, {"tables", Json::array()},
                {"pictures", Json::array()}};

    explicit DoclingBuilder(std::initializer_list<int> pages = {1}) {
        for (int page : pages) doc["pages"][std::to_string(page)] = {{"size", {{"width", 1000}, {"height", 1000}}}};
    }
    static Json prov(int page, double l, double t, double r, double b, const char* origin = "BOTTOMLEFT") {
        return Json::array({{{"page_no", page}, {"bbox", {{"l", l}, {"t", t}, {"r", r}, {"b", b}, {"coord_origin", origin}}}}});
    }
    std::string text(int page, const std::string& value, double l, double t, double r, double b) {
        const std::string ref = "#/texts/" + std::to_string(doc["texts"].size());
        doc["texts"].push_back({{"self_ref", ref}, {"text", value}, {"prov", prov(page, l, t, r, b)}});
        return ref;
    }
    Json& item(const char* array, Json prov, const std::vector<std::string>& captions = {}) {
        Json captionRefs = Json::array();
        for (const auto& ref : captions) captionRefs.push_back({{"$ref", ref}});
        doc[array].push_back({{"prov", std::move(prov)}, {"captions", captionRefs}});
        return doc[array].back();
    }
    Json& picture(int page, double l, double t, double r, double b, const std::vector<std::string>& captions = {},
                  const char* origin = "BOTTOMLEFT") {
        return item("pictures", prov(page, l, t, r, b, origin), captions);
    }
    Json& table(int page, double l, double t, double r, double b) { return item("tables", prov(page, l, t, r, b)); }
    std::vector<BookFigure> detect(const std::vector<BookFigure>& candidates = {}) const {
        return BookFigureDetector::detectFigures(candidates, doc.dump());
    }
};

BookFigure captionCandidate(std::string id, std::int64_t page, NormalizedRect crop) {
    BookFigure f;
    f.id = std::move(id);
    f.pageNumber = page;
    f.kind = "図";
    f.number = "1";
    f.crop = crop;
    f.captionRect = NormalizedRect{crop.x + 0.02, crop.y + crop.height - 0.038, 0.3, 0.02};
    f.source = "detected";
    return f;
}

TEST(DetectFigures, BoxesIdsAndNumbersOfDoclingItems) {
    DoclingBuilder b;
    b.doc["pictures"].push_back({{"label", "picture"}});              // no provenance
    b.picture(1, 100, 510, 120, 500);                                  // too small for a region
    b.picture(1, 100, 100, 600, 300, {}, "topleft");                     // lower-case origin
    const auto figures = b.detect();
    ASSERT_EQ(figures.size(), 1u);
    EXPECT_EQ(figures[0].id, "docling-picture-2");
    EXPECT_EQ(figures[0].number, "") << "an uncaptioned picture has no number, not its place in the list";
    EXPECT_EQ(figures[0].kind, "図");
    EXPECT_EQ(figures[0].title, "図") << "without a caption the title is the kind";
    EXPECT_EQ(figures[0].source, "detected");
    expectDetectedRect(figures[0].doclingContentRect, {0.1, 0.7, 0.5, 0.2});
    // The seed crop: the box widened 0.018 sideways, 0.02 down and 0.024 up.
    expectDetectedRect(figures[0].crop, {0.082, 0.68, 0.536, 0.244});
}

TEST(DetectFigures, NumbersAndKindsComeFromTheItemsCaptions) {
    // A browser's manual: a captioned screenshot, a table captioned in brackets with the
    // non-breaking hyphen, an English figure numbered with a dot, and an uncaptioned icon
    // and screenshot among them.
    DoclingBuilder b;
    b.picture(1, 100, 950, 600, 800, {b.text(1, "図 2-1 passwd の実行", 100, 795, 400, 780)});
    b.picture(1, 100, 760, 160, 700);
    auto& table = b.table(1, 100, 650, 700, 450);
    table["captions"] = Json::array({{{"$ref", b.text(1, "【表 3‑1】 状態の表記", 100, 670, 400, 655)}}});
    b.picture(1, 100, 400, 800, 10);
    b.picture(2, 100, 900, 600, 600);
    b.doc["pages"]["2"] = {{"size", {{"width", 1000}, {"height", 1000}}}};
    b.doc["pictures"].back()["captions"] = Json::array({{{"$ref", b.text(2, "Figure 2.1 The map", 100, 590, 400, 575)}}});
    const auto figures = b.detect();
    std::vector<std::tuple<std::int64_t, std::string, std::string>> got;
    for (const auto& figure : figures) got.emplace_back(figure.pageNumber, figure.kind, figure.number);
    std::sort(got.begin(), got.end());
    const std::vector<std::tuple<std::int64_t, std::string, std::string>> expected = {
        {1, "図", ""}, {1, "図", "2-1"}, {1, "表", "3-1"}, {2, "図", "2.1"}};
    EXPECT_EQ(got, expected);
}

TEST(DetectFigures, NotJSONFailsAndMissingPagesReturnsCandidatesAsGiven) {
    EXPECT_THROW(BookFigureDetector::detectFigures({}, "{\"pages\": "), json::DecodingError);
    EXPECT_THROW(BookFigureDetector::detectFigures({}, "\xff\xfe garbage"), json::DecodingError);
    const std::vector<BookFigure> candidates{captionCandidate("9-0-図-1", 9, {0.1, 0.1, 0.8, 0.5}),
                                             captionCandidate("1-0-図-1", 1, {0.1, 0.1, 0.8, 0.5})};
    EXPECT_EQ(BookFigureDetector::detectFigures(candidates, R"({"texts": []})"), candidates);
    EXPECT_EQ(BookFigureDetector::detectFigures(candidates, "[1, 2]"), candidates);
}

TEST(DetectFigures, CaptionCandidateMatchingAndWidening) {
    const NormalizedRect crop{0.1, 0.3, 0.72, 0.45}; // top 0.75, centre 0.46
    DoclingBuilder b({1, 2, 3});
    b.picture(1, 150, 700, 750, 350); // fits under the caption
    b.picture(2, 150, 820, 750, 500); // top 0.82: more than 0.045 above the crop
    b.picture(2, 150, 320, 750, 100); // overlaps the crop by 0.02 of 0.22
    const auto figures = b.detect({captionCandidate("1-0-図-1", 1, crop), captionCandidate("2-0-図-1", 2, crop),
                                   captionCandidate("4-0-図-1", 4, crop)});
    // Page 2's candidate finds nothing that fits on a page with items: dropped,
    // and the two unclaimed page-2 pictures seed figures of their own.
    ASSERT_EQ(figures.size(), 4u);
    EXPECT_EQ(figures[0].id, "1-0-図-1");
    expectDetectedRect(figures[0].doclingContentRect, {0.15, 0.35, 0.6, 0.35});
    // Left/right: the crop and the caption widened by 0.02; top: the caption's
    // top + 0.025; lower: the item's lower edge − 0.025.
    expectDetectedRect(figures[0].crop, {0.08, 0.325, 0.76, 0.75 - 0.018 + 0.025 - 0.325});
    EXPECT_EQ(figures[1].id, "docling-picture-1");
    EXPECT_EQ(figures[2].id, "docling-picture-2");
    EXPECT_EQ(figures[3].id, "4-0-図-1") << "a page without items keeps its candidate as it is";
    EXPECT_EQ(figures[3].crop, crop);
}

TEST(DetectFigures, TwoTablesSetCloseTogetherAreCroppedEachWithItsOwnRowsAndCaption) {
    // Two ruled tables, each captioned above, the second's caption a hair
    // below the first's last row (as LaTeX sets them on a small page): the
    // margins around either crop would reach into the other.
    const auto intersects = [](const NormalizedRect& a, const NormalizedRect& b) {
        return std::min(a.x + a.width, b.x + b.width) > std::max(a.x, b.x) &&
               std::min(a.y + a.height, b.y + b.height) > std::max(a.y, b.y);
    };
    const auto contains = [](const NormalizedRect& outer, const NormalizedRect& inner) {
        return outer.x <= inner.x && outer.y <= inner.y && outer.x + outer.width >= inner.x + inner.width &&
               outer.y + outer.height >= inner.y + inner.height;
    };
    const NormalizedRect first{0.21, 0.272, 0.28, 0.124}, firstCaption{0.22, 0.394, 0.26, 0.04};
    const NormalizedRect second{0.21, 0.135, 0.28, 0.098}, secondCaption{0.26, 0.227, 0.28, 0.044};
    for (const bool claimed : {false, true}) {
        SCOPED_TRACE(claimed ? "claimed by caption lines" : "seeded by the items");
        DoclingBuilder b;
        const auto one = b.text(1, "表 1 地域別の流域面積", 220, 434, 480, 394);
        const auto two = b.text(1, "【表 2-1】流域の人口", 260, 271, 540, 227);
        b.item("tables", DoclingBuilder::prov(1, 210, 396, 490, 272), {one});
        b.item("tables", DoclingBuilder::prov(1, 210, 233, 490, 135), {two});
        std::vector<BookFigure> candidates;
        if (claimed) {
            auto a = captionCandidate("1-0-表-1", 1, {0.2, 0.25, 0.4, 0.19});
            a.captionRect = firstCaption;
            auto c = captionCandidate("1-1-表-2-1", 1, {0.25, 0.12, 0.4, 0.155});
            c.captionRect = secondCaption;
            candidates = {a, c};
        }
        const auto figures = b.detect(candidates);
        ASSERT_EQ(figures.size(), 2u);
        const auto& upper = figures[0].crop.y > figures[1].crop.y ? figures[0] : figures[1];
        const auto& lower = &upper == &figures[0] ? figures[1] : figures[0];
        EXPECT_TRUE(contains(upper.crop, first) && contains(upper.crop, firstCaption));
        EXPECT_TRUE(contains(lower.crop, second) && contains(lower.crop, secondCaption));
        EXPECT_FALSE(intersects(upper.crop, second) || intersects(upper.crop, secondCaption));
        EXPECT_FALSE(intersects(lower.crop, first) || intersects(lower.crop, firstCaption));
    }
}

TEST(DetectFigures, TheItemsOwnCaptionBeneathItStaysInTheWidenedCrop) {
    // A sentence naming 図1 above the picture claims it; the printed caption
    // Docling links to the picture sits beneath it and must not be cut off.
    DoclingBuilder b;
    const auto caption = b.text(1, "図1 主な川の長さ（km）", 300, 330, 600, 300);
    b.picture(1, 150, 700, 750, 350, {caption});
    const auto figures = b.detect({captionCandidate("1-0-図-1", 1, {0.1, 0.3, 0.72, 0.45})});
    ASSERT_EQ(figures.size(), 1u);
    EXPECT_EQ(figures[0].id, "1-0-図-1");
    // Lower edge: the caption's lower edge − 0.025; the rest as before.
    expectDetectedRect(figures[0].crop, {0.08, 0.275, 0.76, 0.75 - 0.018 + 0.025 - 0.275});
}

TEST(DetectFigures, TheCropOfADrawingOverItsCaptionHoldsNoLineOfTheParagraphsAroundIt) {
    // A scanned screenshot over its caption, as the page's script gives it:
    // the paragraph's short last line stands 3 units over the picture, the
    // next paragraph 15 under the caption; the candidate from the recognised
    // lines reaches up over that short line (narrower than running text).
    DoclingBuilder b;
    b.text(1, "を押して進める。", 120, 785, 300, 767);
    b.text(1, "画面の下の帯は、進み具合を示す。", 120, 450, 850, 432);
    b.text(1, "Language: 日本語", 250, 700, 400, 685); // the screenshot's own label
    const auto caption = b.text(1, "図5 インストーラの最初の画面", 350, 480, 650, 465);
    b.picture(1, 200, 764, 800, 490, {caption});
    b.doc["texts"][2]["parent"] = {{"$ref", "#/pictures/0"}};
    BookFigure candidate = captionCandidate("1-3-図-5", 1, {0.15, 0.486, 0.7, 0.305});
    candidate.captionRect = NormalizedRect{0.35, 0.465, 0.3, 0.015};
    const auto figures = b.detect({candidate});
    ASSERT_EQ(figures.size(), 1u);
    const NormalizedRect& crop = figures[0].crop;
    const double top = crop.y + crop.height;
    // The drawing and its caption inside, halfway to the lines around them.
    EXPECT_GE(top, 0.764);
    EXPECT_LE(top, 0.767) << "the crop reaches into the paragraph above";
    EXPECT_LE(crop.y, 0.465);
    EXPECT_GE(crop.y, 0.450) << "the crop reaches into the paragraph below";
    EXPECT_LE(crop.x, 0.2);
    EXPECT_GE(crop.x + crop.width, 0.8);
}

TEST(DetectFigures, EarlierCandidateTakesTheContestedItemAndReviewedCropStays) {
    const NormalizedRect crop{0.1, 0.3, 0.72, 0.45};
    DoclingBuilder b;
    b.picture(1, 150, 700, 750, 350);
    auto first = captionCandidate("1-5-図-1", 1, crop);
    auto second = captionCandidate("1-0-図-2", 1, crop);
    second.isCropReviewedByCodex = true;
    // The second is dropped: its page has an item, but the first took it.
    auto figures = b.detect({first, second});
    ASSERT_EQ(figures.size(), 1u);
    EXPECT_EQ(figures[0].id, "1-5-図-1");

    b.picture(1, 150, 660, 750, 320); // a second, worse-placed item for the later candidate
    figures = b.detect({first, second});
    ASSERT_EQ(figures.size(), 2u);
    EXPECT_EQ(figures[1].id, "1-5-図-1");
    expectDetectedRect(figures[1].doclingContentRect, {0.15, 0.35, 0.6, 0.35});
    EXPECT_EQ(figures[0].id, "1-0-図-2");
    EXPECT_EQ(figures[0].crop, crop) << "a reviewed crop is never widened";
    expectDetectedRect(figures[0].doclingContentRect, {0.15, 0.32, 0.6, 0.34});
    EXPECT_TRUE(figures[0].isCropReviewedByCodex);
}

TEST(DetectFigures, SeedingThresholds) {
    // Overlap with a figure seeded earlier on the page, as a share of the
    // smaller area: the later picture (0.4 × 0.3) lies wholly within the first
    // one's seed crop horizontally and shares `share` of its height.
    const double seedTop = 0.6 + 0.024;
    for (const auto& [share, seeds] : std::vector<std::pair<double, bool>>{{0.6205, false}, {0.6095, true}}) {
        DoclingBuilder b;
        b.picture(1, 100, 600, 500, 200);
        const double lower = seedTop - share * 0.3;
        b.picture(1, 118, (lower + 0.3) * 1000, 518, lower * 1000);
        EXPECT_EQ(b.detect().size(), seeds ? 2u : 1u) << "share " << share;
    }

    // An uncaptioned picture 0.15 wide can't seed; with a caption it can.
    DoclingBuilder narrow;
    narrow.picture(1, 300, 700, 450, 400);
    EXPECT_TRUE(narrow.detect().empty());
    const auto caption = narrow.text(1, " 写真 ", 300, 390, 450, 375);
    narrow.doc["pictures"][0]["captions"] = Json::array({{{"$ref", caption}}, {{"$ref", "#/texts/99"}}, {{"x", 1}}});
    const auto figures = narrow.detect();
    ASSERT_EQ(figures.size(), 1u);
    EXPECT_EQ(figures[0].caption, "写真");
    EXPECT_EQ(figures[0].title, "写真");
    expectDetectedRect(figures[0].captionRect, {0.3, 0.375, 0.15, 0.015});
}

TEST(DetectFigures, ContainersIndexTablesAndFurnitureNeverSeedButCanBeMatched) {
    const auto bytes = readFile(std::filesystem::path(TOMELET_TEST_DATA_DIR) / "figures/container-page.json");
    auto figures = BookFigureDetector::detectFigures({}, bytes);
    ASSERT_EQ(figures.size(), 2u);
    EXPECT_EQ(figures[0].id, "docling-picture-1");
    EXPECT_EQ(figures[1].id, "docling-picture-2");

    // Caption lines above the index table and the furniture picture claim them.
    const std::vector<BookFigure> candidates{captionCandidate("1-0-表-1", 1, {0.08, 0.86, 0.84, 0.1}),
                                             captionCandidate("1-9-図-3", 1, {0.1, 0.14, 0.8, 0.32})};
    figures = BookFigureDetector::detectFigures(candidates, bytes);
    ASSERT_EQ(figures.size(), 4u);
    EXPECT_EQ(figures[0].id, "1-0-表-1");
    expectDetectedRect(figures[0].doclingContentRect, {0.1, 0.88, 0.8, 0.06});
    EXPECT_EQ(figures[1].id, "1-9-図-3");
    expectDetectedRect(figures[1].doclingContentRect, {0.15, 0.15, 0.7, 0.3});
    EXPECT_EQ(figures[2].id, "docling-picture-1");
    EXPECT_EQ(figures[3].id, "docling-picture-2");
}

TEST(DetectFigures, MalformedMembersAreSkippedAndCropsStayOnThePage) {
    EXPECT_THROW(BookFigureDetector::detectFigures({}, std::string(100000, '[') + std::string(100000, ']')),
                 json::DecodingError);
    DoclingBuilder b;
    b.doc["pages"]["2"] = {{"size", {{"width", "wide"}, {"height", 10}}}};
    b.doc["pages"]["-0x3"] = {{"size", {{"width", 10}, {"height", 10}}}};
    b.doc["texts"].push_back(42);
    b.doc["pictures"].push_back("not an item");
    b.doc["pictures"].push_back({{"prov", "nothing"}});
    b.doc["pictures"].push_back({{"prov", Json::array({{{"page_no", 1.5}, {"bbox", {{"l", 0}, {"t", 900}, {"r", 900}, {"b", 0}}}}})}});
    b.doc["pictures"].push_back({{"prov", Json::array({{{"page_no", 2}, {"bbox", {{"l", 0}, {"t", 9}, {"r", 9}, {"b", 0}}}}})}});
    b.doc["pictures"].push_back({{"prov", Json::array({{{"page_no", 1}, {"bbox", {{"l", "0"}, {"t", 900}, {"r", 900}, {"b", 0}}}}})}});
    b.picture(1, -1e308, 1e308, 1e308, -1e308); // absurd but numeric: clamped into the page
    b.doc["pictures"].back()["captions"] = "not a list";
    const auto figures = b.detect({captionCandidate("3-0-図-1", 3, {0.1, 0.3, 0.72, 0.45})});
    ASSERT_EQ(figures.size(), 2u);
    EXPECT_EQ(figures[0].id, "docling-picture-5");
    EXPECT_NEAR(figures[0].crop.x, 0.01, 1e-12);
    EXPECT_NEAR(figures[0].crop.y, 0.01, 1e-12);
    EXPECT_NEAR(figures[0].crop.width, 0.98, 1e-12);
    EXPECT_NEAR(figures[0].crop.height, 0.98, 1e-12);
    EXPECT_EQ(figures[1].id, "3-0-図-1") << "page 3 has no size, so no items: the candidate stays";
}

TEST(DetectFigures, EveryRealDoclingDocumentRuns) {
    int documents = 0;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(TOMELET_TEST_DATA_DIR) / "docling")) {
        if (entry.path().extension() != ".json") continue;
        ++documents;
        const auto figures = BookFigureDetector::detectFigures({}, readFile(entry.path()));
        for (const auto& f : figures) {
            EXPECT_TRUE(f.id.starts_with("docling-")) << entry.path();
            EXPECT_GT(f.crop.width, 0) << entry.path();
            EXPECT_GT(f.crop.height, 0) << entry.path();
            EXPECT_GE(f.crop.x, 0.01 - 1e-12) << entry.path();
            EXPECT_LE(f.crop.y + f.crop.height, 0.99 + 1e-12) << entry.path();
        }
    }
    EXPECT_GE(documents, 5);
}

} // namespace
} // namespace tomelet
