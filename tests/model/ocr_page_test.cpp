/*
 * Checks the page records of text recognition: how a line gets its effective role from its
 * position, and how lines, pages and page analyses read from and write to JSON. The role tests
 * build lines in memory, while the JSON tests start from a small valid document, change one thing
 * in a copy and decode it again. Optional keys may be absent or null, but a missing required key
 * or an unknown enumeration text fails the whole decode, however deeply it is nested.
 */
#include "model/ocr_page.h"

#include <gtest/gtest.h>

namespace tomelet {
namespace {

// Sets the box and the optional stored role, the inputs that the role table varies; the text is a
// fixed filler.
OCRLine lineAt(double x, double y, double width, double height, std::optional<OCRRegionRole> role = {}) {
    OCRLine line;
    line.text = "行";
    line.x = x;
    line.y = y;
    line.width = width;
    line.height = height;
    line.role = role;
    return line;
}

TEST(OCRLineTest, EffectiveRoleBandsIncludeTheirEdges) {
    using R = OCRRegionRole;
    struct Row {
        const char* what;
        OCRLine line;
        R expected;
    };
    // Centres are origin plus half the size, and y grows upwards: 0 + 0.21 / 2 = 0.105 is still a
    // footer, and 0.85 + 0.09 / 2 = 0.895 already a header. The side bands work alike: 0.01 +
    // 0.045 = 0.055 is a margin, while 0.0551 is body. The vertical bands win over the side bands,
    // so the corner line with centre (0.03, 0.05) is a footer. A stored role, even unknown,
    // overrides the position.
    const Row rows[] = {
        {"vertical centre exactly 0.105", lineAt(0.2, 0, 0.6, 0.21), R::footer},
        {"vertical centre exactly 0.895", lineAt(0.2, 0.85, 0.6, 0.09), R::header},
        {"middle of the page", lineAt(0.2, 0.4, 0.6, 0.2), R::body},
        {"horizontal centre exactly 0.055", lineAt(0.01, 0.4, 0.09, 0.2), R::margin},
        {"horizontal centre exactly 0.945", lineAt(0.9, 0.4, 0.09, 0.2), R::margin},
        {"horizontal centre 0.0551", lineAt(0.0101, 0.4, 0.09, 0.2), R::body},
        {"bottom-left corner is a footer", lineAt(0.0, 0.0, 0.06, 0.1), R::footer},
        {"stored header at the bottom", lineAt(0.2, 0.0, 0.6, 0.05, R::header), R::header},
        {"stored unknown", lineAt(0.2, 0.4, 0.6, 0.2, R::unknown), R::unknown},
        {"outside the page", lineAt(-0.5, 1.2, 0.2, 0.1), R::header},
    };
    for (const auto& row : rows) EXPECT_EQ(row.line.effectiveRole(), row.expected) << row.what;
}

// Holds the required keys of a line and none of its optional enumerations, so callers can add or
// erase one key at a time in their own copy.
json::Json lineJSON() {
    return json::Json::parse(R"({"text": "日本語", "confidence": 0.9, "x": 0.1, "y": 0.2, "width": 0.3,
        "height": 0.04, "characters": []})");
}

TEST(OCRLineTest, OptionalEnumsAbsentOrNullAreLeftOut) {
    auto plain = json::decode<OCRLine>(lineJSON());
    auto nulls = lineJSON();
    nulls["role"] = nullptr;
    nulls["writingMode"] = nullptr;
    nulls["geometrySource"] = nullptr;
    EXPECT_EQ(json::decode<OCRLine>(nulls), plain);
    EXPECT_FALSE(plain.role || plain.writingMode || plain.geometrySource);
    auto written = plain.toJSON();
    // Nulls are not kept: a line read with or without them writes the same JSON, with no key for
    // an unset enumeration.
    EXPECT_EQ(written, lineJSON());
    EXPECT_TRUE(written["characters"].is_array());
}

TEST(OCRLineTest, EnumerationsAreExactRawTexts) {
    auto j = lineJSON();
    j["geometrySource"] = "visionkit_live_text";
    j["writingMode"] = "vertical";
    j["role"] = "unknown";
    // A character entry carries its text and box but needs no confidence.
    j["characters"] = json::Json::parse(R"([{"text": "日", "x": 0.1, "y": 0.2, "width": 0.1, "height": 0.04}])");
    auto line = json::decode<OCRLine>(j);
    EXPECT_EQ(line.geometrySource, OCRGeometrySource::visionKitLiveText);
    EXPECT_EQ(line.role, OCRRegionRole::unknown);
    EXPECT_EQ(line.toJSON(), j);

    // The bad values are near misses: the C++ enumerator's name in place of the raw text, another
    // letter case, and a word outside the list.
    for (auto [key, value] : {std::pair{"geometrySource", "visionKitLiveText"}, std::pair{"role", "Header"},
                              std::pair{"writingMode", "tategaki"}}) {
        auto bad = lineJSON();
        bad[key] = value;
        EXPECT_THROW(json::decode<OCRLine>(bad), json::DecodingError) << key << "=" << value;
    }
    // An empty characters list is valid, but the key itself must be there.
    auto noCharacters = lineJSON();
    noCharacters.erase("characters");
    EXPECT_THROW(json::decode<OCRLine>(noCharacters), json::DecodingError);
    EXPECT_EQ(json::fromRawValue<OCRRegionRole>("margin"), OCRRegionRole::margin);
    EXPECT_EQ(json::fromRawValue<OCRRegionRole>("Margin"), std::nullopt);
    EXPECT_EQ(json::allCases<OCRRegionRole>().size(), 5u);
}

TEST(AppleOCRPageTest, NestedRecordsRoundTripAndFailAsAWhole) {
    auto page = json::Json::parse(R"({"pageNumber": 4, "width": 1200, "height": 1800, "text": "本文",
        "lines": [], "chunks": [{"text": "本文", "lineStart": 3, "lineEnd": 5, "embedding": [0.5, -1],
        "metadata": {"page": "4", "chunking": "lines-v1"}}]})");
    page["lines"].push_back(lineJSON());
    auto decoded = json::decode<AppleOCRPage>(page);
    EXPECT_EQ(decoded.chunks.at(0).metadata.at("chunking"), "lines-v1");
    EXPECT_EQ(json::decode<AppleOCRPage>(decoded.toJSON()), decoded);

    auto fractional = page;
    // lineEnd is a whole number; 5.5 is refused, not rounded or cut.
    fractional["chunks"][0]["lineEnd"] = 5.5;
    EXPECT_THROW(json::decode<AppleOCRPage>(fractional), json::DecodingError);
    auto badLine = page;
    // The fault sits in a nested line, yet no page comes back with that line dropped.
    badLine["lines"][0].erase("confidence");
    EXPECT_THROW(json::decode<AppleOCRPage>(badLine), json::DecodingError);
}

TEST(PageAnalysisTest, EveryKeyRequired) {
    auto j = json::Json::parse(R"({"width": 100, "height": 200, "text": "", "lines": [], "chunks": [],
        "ocrEngine": "tesseract jpn", "embeddingModel": "e5", "embeddingDimension": 384})");
    auto analysis = json::decode<PageAnalysis>(j);
    EXPECT_EQ(analysis.toJSON(), j);
    // The loop walks j but erases from a copy, which keeps the iterator valid and leaves one key
    // missing per pass. Empty text and empty lists in j count as present.
    for (auto it = j.begin(); it != j.end(); ++it) {
        auto missing = j;
        missing.erase(it.key());
        EXPECT_THROW(json::decode<PageAnalysis>(missing), json::DecodingError) << it.key();
    }
}

} // namespace
} // namespace tomelet
