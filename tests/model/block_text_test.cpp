#include "model/page_layout_records.h"

#include <gtest/gtest.h>

namespace tomelet {
namespace {

AppleOCRPage page(std::vector<std::string> texts) {
    AppleOCRPage p;
    p.pageNumber = 1;
    for (auto& t : texts) {
        OCRLine line;
        line.text = std::move(t);
        p.lines.push_back(std::move(line));
    }
    return p;
}

DoclingPageLayoutBlock block(std::optional<std::vector<std::string>> lines) {
    DoclingPageLayoutBlock b;
    b.id = "b1";
    b.label = "text";
    b.lines = std::move(lines);
    return b;
}

TEST(BlockTextTest, LinesAreJoinedLikeTheTextTheyCameFrom) {
    const auto ocr = page({"Chapter", " One ", "第1章", "序論", "1.", "(a)", "  ", "川の　成り立ち\nと  町", "7"});
    DoclingPageLayoutRecord record;
    record.page = 1;
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{"L0", "L1"}, "Chapter One"},
        {{"L2", "L3"}, "第1章序論"},
        {{"L4", "L5"}, "1.(a)"},
        {{"L0", "L6", "L8"}, "Chapter 7"},     // blank pieces are dropped before joining
        {{"L7"}, "川の 成り立ち と 町"},       // white space collapsed
        {{"L9", "L-1", "X1", "L", "L1x", "L99999999999999999999999"}, ""},  // ids that name no line
        {{".L2", "L3.1"}, "第1章序論"},        // the first non-empty piece before "."
    };
    for (const auto& [lines, expected] : cases) EXPECT_EQ(record.blockText(block(lines), ocr), expected);
    EXPECT_EQ(record.blockText(block(std::nullopt), ocr), "");
}

TEST(BlockTextTest, ASectionNumberKeepsTheSpaceBeforeItsTitle) {
    // The running head's page number stands between the number and its title in the text
    // layer's order, so the two come as pieces of their own.
    const auto ocr = page({"4.4", "27", "暗号化されたパスワード作成", "2.", "Setup", "(a)", "第1章", "序論"});
    DoclingPageLayoutRecord record;
    record.page = 1;
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{"L0", "L2"}, "4.4 暗号化されたパスワード作成"},
        {{"L3", "L4"}, "2. Setup"},
        {{"L0", "L5"}, "4.4(a)"},
        {{"L6", "L7"}, "第1章序論"},
    };
    for (const auto& [lines, expected] : cases) EXPECT_EQ(record.blockText(block(lines), ocr), expected);
}

TEST(BlockTextTest, SegmentIdsTakeTheirPartOfTheLine) {
    const auto ocr = page({"a", "b", "c", "第1章 川の成り立ち"});
    DoclingPageLayoutRecord record;
    record.page = 1;
    record.segments = std::map<std::string, DoclingPageLayoutSegment>{
        {"L3.0", {"L3", 0, 3}}, {"L3.1", {"L3.7", 4, 11}}, {"S", {"L3", 9, 4}}, {"T", {"L3", -5, 99}}, {"U", {"L8", 0, 1}}};
    EXPECT_EQ(record.blockText(block(std::vector<std::string>{"L3.0"}), ocr), "第1章");
    EXPECT_EQ(record.blockText(block(std::vector<std::string>{"L3.1"}), ocr), "川の成り立ち");
    EXPECT_EQ(record.blockText(block(std::vector<std::string>{"L3.2"}), ocr), "第1章 川の成り立ち");  // not in the map
    EXPECT_EQ(record.blockText(block(std::vector<std::string>{"S"}), ocr), "");                   // end before start
    EXPECT_EQ(record.blockText(block(std::vector<std::string>{"T"}), ocr), "第1章 川の成り立ち");    // clamped
    EXPECT_EQ(record.blockText(block(std::vector<std::string>{"U"}), ocr), "");                   // no such line
}

} // namespace
} // namespace tomelet
