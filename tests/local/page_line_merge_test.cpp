#include "local/page_line_merge.h"
#include "local/structure_image_priority.h"

#include "ocr_line_builder.h"

#include <gtest/gtest.h>

namespace tomelet {
namespace {

using testing::ocrLine;

std::vector<std::string> texts(const std::vector<OCRLine>& lines) {
    std::vector<std::string> t;
    for (const OCRLine& l : lines) t.push_back(l.text);
    return t;
}

TEST(PageLineMerge, CandidatesCoveredByAnExactLineAtLeast045AreDropped) {
    const OCRLine exact = ocrLine("exact", 0.1, 0.5, 0.4, 0.1); // area 0.04
    struct Case {
        OCRLine candidate;
        bool kept;
    };
    const Case cases[] = {
        {ocrLine("half inside", 0.3, 0.5, 0.4, 0.1), false},       // overlap 0.02 = 0.5 of 0.04
        {ocrLine("0.46 of it", 0.316, 0.5, 0.4, 0.1), false},       // overlap 0.0184
        {ocrLine("0.44 only", 0.324, 0.5, 0.4, 0.1), true},         // overlap 0.0176
        {ocrLine("small inside", 0.2, 0.52, 0.02, 0.02), false},    // all of the smaller box
        {ocrLine("touching", 0.5, 0.5, 0.2, 0.1), true},            // empty intersection
        {ocrLine("no area", 0.2, 0.52, 0.0, 0.05), true},           // never compared
        {ocrLine("far away", 0.1, 0.1, 0.4, 0.1), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.candidate.text);
        const PageLineMerge merge = mergePageLines({exact}, {}, {c.candidate});
        EXPECT_EQ(merge.lines.size(), c.kept ? 2u : 1u);
        EXPECT_EQ(merge.remainingCandidates, c.kept ? 1u : 0u);
        EXPECT_EQ(merge.lines.front().text, "exact");
    }
}

// Without exact lines, a vertical column drops the horizontal engine's body
// lines that stand in its band, along all of the page's height: on a title
// page in large type they are its readings of characters the vertical engine
// left out of the column.
TEST(PageLineMerge, AColumnDropsTheHorizontalLinesInItsBand) {
    const OCRLine column = ocrLine("森川", 0.43, 0.58, 0.06, 0.1, OCRWritingMode::vertical);
    struct Case {
        OCRLine candidate;
        bool kept;
    };
    const Case cases[] = {
        {ocrLine("j計", 0.42, 0.48, 0.07, 0.04), false},          // below the column, in its band
        {ocrLine("mostly in the band", 0.45, 0.3, 0.06, 0.04), false},
        {ocrLine("beside the band", 0.52, 0.48, 0.06, 0.04), true},
        {ocrLine("wider than the band", 0.2, 0.48, 0.5, 0.04), true},
        {ocrLine("running head", 0.44, 0.93, 0.05, 0.03), true},  // header, not body
        {ocrLine("page number", 0.44, 0.03, 0.03, 0.02), true},   // footer
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.candidate.text);
        EXPECT_EQ(mergePageLines({}, {column}, {c.candidate}).lines.size(), c.kept ? 2u : 1u);
        // Exact lines leave the band rule out: only what they cover goes.
        EXPECT_EQ(mergePageLines({ocrLine("exact", 0.1, 0.1, 0.01, 0.01)}, {column}, {c.candidate}).lines.size(), 3u);
    }
}

// The horizontal engine reads the heads of a page of columns as one line
// across them; each column overlaps it by a sliver only.
TEST(PageLineMerge, AHorizontalLineAcrossColumnsIsDroppedUnlessOutsideTheirBand) {
    std::vector<OCRLine> columns;
    for (int i = 0; i < 6; ++i) {
        columns.push_back(ocrLine("列", 0.8 - 0.12 * i, 0.15, 0.05, 0.7, OCRWritingMode::vertical));
        columns.back().confidence = 0.85;
    }
    struct Case {
        OCRLine candidate;
        double confidence;
        bool kept;
    };
    const Case cases[] = {
        {ocrLine("across the heads", 0.2, 0.8, 0.65, 0.02), 0.4, false},
        {ocrLine("across two columns", 0.55, 0.5, 0.2, 0.02), 0.4, false},
        {ocrLine("read more surely", 0.2, 0.8, 0.65, 0.02), 0.95, true},
        {ocrLine("running head above", 0.2, 0.9, 0.4, 0.025), 0.4, true},
        {ocrLine("caption below", 0.2, 0.08, 0.6, 0.025), 0.4, true},
        {ocrLine("straddles the columns' top", 0.2, 0.845, 0.6, 0.02), 0.4, true},
        {ocrLine("between two columns", 0.5, 0.5, 0.1, 0.02), 0.4, true},
    };
    for (Case c : cases) {
        SCOPED_TRACE(c.candidate.text);
        c.candidate.confidence = c.confidence;
        EXPECT_EQ(mergePageLines({}, columns, {c.candidate}).lines.size(), columns.size() + (c.kept ? 1u : 0u));
    }
}

// A column of `text` at `x`, its characters stacked from `top` (page
// fractions from the foot) a character 0.04 tall.
OCRLine columnOf(const std::string& text, double x, double top) {
    OCRLine column = ocrLine(text, x, 0, 0.032, 0);
    column.writingMode = OCRWritingMode::vertical;
    column.confidence = 0.88;
    double y = top;
    for (const std::string& c : {std::string("た"), std::string("だ"), std::string("彼"), std::string("の"),
                                 std::string("掌"), std::string("に")}) {
        if (text.find(c) == std::string::npos) continue;
        y -= 0.04;
        column.characters.push_back(OCRCharacter{c, x, y, 0.032, 0.04});
    }
    column.y = y;
    column.height = top - y;
    return column;
}

// The horizontal engine read a row through two neighbouring columns of a
// writer-tate scan as 「彼か」 at 0.94, each character the third of its
// column: the columns' own characters read again, which goes however surely
// read. A line of other characters across them, or of theirs from another
// height, is no such reading and goes only when less sure than the columns.
TEST(PageLineMerge, AHorizontalLineOfTheColumnsOwnCharactersReadAgainAcrossThemIsDropped) {
    OCRLine right = columnOf("ただ彼の掌に", 0.765, 0.85);
    OCRLine left = columnOf("ただ彼の掌に", 0.709, 0.85);
    left.characters[2].text = "か"; // 「時何だか」: か third from the head
    left.text = "ただかの掌に";
    auto across = [](std::string text, std::string first, std::string second, double y) {
        OCRLine line = ocrLine(std::move(text), 0.715, y, 0.08, 0.04);
        line.confidence = 0.94;
        line.characters = {OCRCharacter{first, 0.716, y, 0.03, 0.04}, OCRCharacter{second, 0.77, y, 0.03, 0.04}};
        return line;
    };
    struct Case {
        OCRLine candidate;
        bool kept;
    };
    const Case cases[] = {
        {across("か彼", "か", "彼", 0.73), false},
        {across("山川", "山", "川", 0.73), true},
        {across("か彼", "か", "彼", 0.61), true}, // their characters, three characters further down
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.candidate.text);
        const auto merged = mergePageLines({}, {right, left}, {c.candidate}).lines;
        EXPECT_EQ(merged.size(), c.kept ? 3u : 2u) << texts(merged).back();
    }
}

// The vertical engine's column read down through a page of horizontal lines
// goes the same way, and only where the lines were read more surely.
TEST(PageLineMerge, AColumnAcrossHorizontalLinesReadMoreSurelyIsDropped) {
    std::vector<OCRLine> lines;
    for (int i = 0; i < 4; ++i) {
        lines.push_back(ocrLine("横書きの行", 0.1, 0.7 - 0.05 * i, 0.8, 0.03));
        lines.back().confidence = 0.9;
    }
    OCRLine column = ocrLine("強強紀", 0.5, 0.5, 0.03, 0.3, OCRWritingMode::vertical);
    column.confidence = 0.5;
    EXPECT_EQ(texts(mergePageLines({}, {column}, lines).lines), texts(lines));
    column.confidence = 0.95;
    EXPECT_EQ(mergePageLines({}, {column}, lines).lines.size(), lines.size() + 1);
}

// A page of columns reads from its running head on: a horizontal line
// above every column's head goes first, one beside or below them stays
// where it was; a page without columns keeps its order.
TEST(PageLineMerge, TheRunningHeadOfAPageOfColumnsComesFirst) {
    std::vector<OCRLine> lines = {
        ocrLine("右の列", 0.8, 0.13, 0.04, 0.73, OCRWritingMode::vertical),
        ocrLine("左の列", 0.7, 0.14, 0.04, 0.70, OCRWritingMode::vertical),
        ocrLine("第一章", 0.35, 0.89, 0.09, 0.02),
        ocrLine("2", 0.5, 0.05, 0.01, 0.01),
        ocrLine("吾輩は猫である", 0.47, 0.89, 0.2, 0.02),
        ocrLine("reaching into the columns", 0.1, 0.85, 0.2, 0.02),
    };
    putHeadsBeforeColumns(lines);
    EXPECT_EQ(texts(lines), (std::vector<std::string>{"第一章", "吾輩は猫である", "右の列", "左の列", "2",
                                                      "reaching into the columns"}));
    std::vector<OCRLine> horizontal = {ocrLine("本文", 0.1, 0.5, 0.8, 0.02), ocrLine("柱", 0.1, 0.9, 0.2, 0.02)};
    putHeadsBeforeColumns(horizontal);
    EXPECT_EQ(texts(horizontal), (std::vector<std::string>{"本文", "柱"}));
}

TEST(PageLineMerge, OrderAndEngineNames) {
    const OCRLine exact = ocrLine("exact", 0.1, 0.5, 0.4, 0.1);
    const OCRLine vertical = ocrLine("vertical", 0.8, 0.2, 0.05, 0.6);
    const OCRLine overlapping = ocrLine("vision same", 0.1, 0.5, 0.4, 0.1);
    const OCRLine horizontal = ocrLine("vision", 0.1, 0.9, 0.4, 0.05);

    // No exact lines: the vertical columns stand in for them, so a horizontal
    // reading over a column goes; the rest stays, vertical first.
    PageLineMerge merge = mergePageLines({}, {vertical}, {ocrLine("over the column", 0.8, 0.2, 0.05, 0.6), horizontal});
    EXPECT_EQ(texts(merge.lines), (std::vector<std::string>{"vertical", "vision"}));
    EXPECT_EQ(texts(mergePageLines({}, {}, {horizontal, overlapping}).lines),
              (std::vector<std::string>{"vision", "vision same"}));
    EXPECT_EQ(pageOCREngineName(0, merge.remainingCandidates, 1), "Apple Vision + Tesseract jpn_vert");
    EXPECT_EQ(pageOCREngineName(0, 1, 0), "Apple Vision VNRecognizeTextRequest accurate");

    merge = mergePageLines({exact}, {vertical}, {overlapping, horizontal});
    EXPECT_EQ(texts(merge.lines), (std::vector<std::string>{"exact", "vertical", "vision"}));
    EXPECT_EQ(pageOCREngineName(1, merge.remainingCandidates, 1),
              "VisionKit Live Text exact geometry + Apple Vision/Tesseract fallback");

    merge = mergePageLines({exact}, {}, {overlapping});
    EXPECT_EQ(texts(merge.lines), (std::vector<std::string>{"exact"}));
    EXPECT_EQ(pageOCREngineName(1, merge.remainingCandidates, 0), "VisionKit Live Text exact geometry");
}

TEST(StructureImagePriority, FirstMatchingRuleWins) {
    struct Case {
        std::int64_t page;
        const char* text;
        std::optional<std::int64_t> priority;
    };
    const Case cases[] = {
        {180, "ISBN978-4-00-000000-0", 300},
        {3, "目次\n第1章 はじめに", 197},
        {40, "第十二回の議論を終えて次の章", 160},
        {40, "第一部", 160},
        {40, "第1から始まる十三文字以上の長い文のあとの章", std::nullopt},
        {5, "Copyright 2024", 395},
        {7, "Table of Contents", 193},
        {2, "定価はカバーに表示", 398},
        {9, "cコード 0000", 391},
        {1, "", 150},
        {2, "本文", 98},
        {24, "本文", 76},
        {25, "本文", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(structureImagePriority(c.page, c.text), c.priority);
    }
}

} // namespace
} // namespace tomelet
