/*
 * Checks the JSON form of a reading location: a page number plus an optional viewport whose scale
 * is optional as well. Values are encoded, compared as exact text, and decoded back to an equal
 * value.
 */
#include "model/reader_location.h"

#include <gtest/gtest.h>

namespace tomelet {
namespace {

TEST(ReaderLocationTest, JSONFormLeavesAbsentPartsOutAndRefusesIncompleteViewports) {
    const ReaderLocation plain{5, std::nullopt};
    const ReaderLocation zoomed{12, ReaderViewport{1.5, 0.25, 0.75}};
    const ReaderLocation unzoomed{12, ReaderViewport{std::nullopt, 0.25, 0.75}};
    EXPECT_EQ(json::encode(plain).dump(), R"({"pageNumber":5})");
    EXPECT_EQ(json::encode(unzoomed).dump(), R"({"pageNumber":12,"viewport":{"originX":0.25,"originY":0.75}})");
    for (const auto& location : {plain, zoomed, unzoomed})
        EXPECT_EQ(json::decode<ReaderLocation>(json::encode(location)), location);
    // A viewport holding only defaults is still different from having none.
    EXPECT_NE(plain, (ReaderLocation{5, ReaderViewport{}}));
    EXPECT_NE(zoomed, unzoomed);

    // A null viewport reads as absent, and the unknown key x is ignored.
    EXPECT_EQ(json::decode<ReaderLocation>(std::string_view(R"({"pageNumber":5,"viewport":null,"x":1})")), plain);
    EXPECT_EQ(json::decode<ReaderLocation>(std::string_view(R"({"pageNumber":12,"viewport":{"scale":null,"originX":0.25,"originY":0.75}})")),
              unzoomed);
    // Types are strict: numeric strings and fractional pages fail, and a viewport needs both
    // origins.
    for (const char* bad : {R"({})", R"({"pageNumber":"5"})", R"({"pageNumber":5.5})",
                            R"({"pageNumber":5,"viewport":{"originX":0.1}})",
                            R"({"pageNumber":5,"viewport":{"originX":"0.1","originY":0.2}})"})
        EXPECT_THROW(json::decode<ReaderLocation>(std::string_view(bad)), json::DecodingError) << bad;
}

} // namespace
} // namespace tomelet
