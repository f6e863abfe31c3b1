/*
 * Checks that a 草 read in place of 章 is mended only where it closes a chapter mark at the start of
 * a line: 第, a numeral, then 草. One test runs single strings, the other whole OCR lines, whose
 * text and list of characters must change together.
 */
#include "local/chapter_mark_reading.h"

#include "ocr_line_builder.h"

#include <gtest/gtest.h>

namespace tomelet {
namespace {

TEST(ChapterMarkReading, OnlyTheMarkOpeningALineIsMended) {
    struct Case {
        const char* read;
        const char* mended;
    };
    const Case cases[] = {
        {"第八草 春の船出", "第八章 春の船出"},
        {"第十草　ふたたび灯る", "第十章　ふたたび灯る"},
        {"  第12草 港", "  第12章 港"},
        {"第 三 草", "第 三 章"},
        {"第二百十五草", "第二百十五章"},
        // A correct 草 stays: grass in the body, a title about it, no numeral.
        {"丘の草原は一面の緑に変わった。", "丘の草原は一面の緑に変わった。"},
        {"第七章 草の道", "第七章 草の道"},
        {"第草", "第草"},
        {"次第草", "次第草"},
        {"その第三草稿", "その第三草稿"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(mendedChapterMark(c.read), c.mended) << c.read;
}

TEST(ChapterMarkReading, TheCharactersFollowTheText) {
    OCRLine line = testing::ocrLine("第九草 遠い岬", 0.1, 0.8, 0.5, 0.05);
    // One entry for each character, the blank included, so the mark is entry 2 of the list.
    for (const char* c : {"第", "九", "草", " ", "遠", "い", "岬"}) line.characters.push_back({c, 0, 0, 0, 0});
    OCRLine grass = testing::ocrLine("草の上に座って", 0.1, 0.5, 0.5, 0.05);
    grass.characters.push_back({"草", 0, 0, 0, 0});
    std::vector<OCRLine> lines{line, grass};
    mendChapterMarks(lines);
    EXPECT_EQ(lines[0].text, "第九章 遠い岬");
    EXPECT_EQ(lines[0].characters[2].text, "章");
    EXPECT_EQ(lines[1].text, "草の上に座って");
    EXPECT_EQ(lines[1].characters[0].text, "草");
}

} // namespace
} // namespace tomelet
