/*
 * Checks how captions are recognised in OCR lines and how each becomes a figure with a label, a
 * title, a caption box and a crop. Rectangles are in page fractions with y growing upwards, so y
 * is the lower edge and y + height the top. Text cases come first, then the geometry: which side
 * of the caption the crop takes, how far it reaches and what notes or neighbouring lines add.
 * Expected crops are worked out by hand from the line boxes, so a changed margin in the detector
 * shows up here as changed numbers.
 */
#include "figures/detect/book_figure_detector.h"

#include "ocr_line_builder.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace tomelet {
namespace {

using testing::ocrLine;

void expectRect(const std::optional<NormalizedRect>& actual, NormalizedRect expected) {
    // ASSERT leaves only this helper, which is enough to keep the lines below from reading an
    // empty optional. Plain rectangles convert to the optional parameter, so both kinds of field
    // can be passed.
    ASSERT_TRUE(actual);
    EXPECT_NEAR(actual->x, expected.x, 1e-9);
    EXPECT_NEAR(actual->y, expected.y, 1e-9);
    EXPECT_NEAR(actual->width, expected.width, 1e-9);
    EXPECT_NEAR(actual->height, expected.height, 1e-9);
}

TEST(CaptionMatches, LabelNumberAndTitleOfCaptionTexts) {
    struct Case {
        const char* text;
        const char* kind;
        const char* number;
        const char* title;
    };
    // Number and title are tidied differently. Hyphen variants in a number become "-", but
    // full-width digits stay as written. Brackets and a colon around the title go. With no title
    // text, the whole caption without its spaces stands in, so "図 ３ ・ ２" gives the title "図３・２".
    const Case cases[] = {
        {"図1 売上高の推移", "図", "1", "売上高の推移"},
        {"【表 2-1】 主要指標：", "表", "2-1", "主要指標"},
        // A browser's non-breaking hyphen, a full-width one: the number whole.
        {"【表 2‑1】 主要指標", "表", "2-1", "主要指標"},
        {"図 3－2 構成", "図", "3-2", "構成"},
        {"図 ３ ・ ２", "図", "３・２", "図３・２"},
        {"図表12", "図表", "12", "図表12"},
        {"　（図十二）　構成", "図", "十二", "構成"},
        // A closing bracket stays when its opening partner is in the title.
        {"図1 主な川の長さ（km）", "図", "1", "主な川の長さ（km）"},
        {"表1 収穫量 (架空のデータ)", "表", "1", "収穫量 (架空のデータ)"},
        {"図2 年表】", "図", "2", "年表"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto figures = BookFigureDetector::captionMatches(12, {ocrLine(c.text, 0.1, 0.6, 0.3, 0.02)});
        ASSERT_EQ(figures.size(), 1u);
        EXPECT_EQ(figures[0].kind, c.kind);
        EXPECT_EQ(figures[0].number, c.number);
        EXPECT_EQ(figures[0].title, c.title);
        // The caption keeps the line's text untouched, odd hyphens and brackets included; only
        // number and title are tidied.
        EXPECT_EQ(figures[0].caption, c.text);
        EXPECT_EQ(figures[0].id, std::string("12-0-") + c.kind + "-" + c.number);
        EXPECT_EQ(figures[0].source, "detected");
        EXPECT_FALSE(figures[0].isCropReviewedByCodex);
    }
}

TEST(CaptionLabel, KindAndNumberAsTheCaptionWritesThem) {
    // English labels map to the Japanese kinds, so "Figure" and "Fig." both give 図 and "Table"
    // gives 表. The number keeps its own separator: "2.1" keeps its dot and "4-2" its hyphen.
    const std::vector<std::tuple<const char*, const char*, const char*>> cases = {
        {"Figure 2.1 The map", "図", "2.1"}, {"Table 3 Yields", "表", "3"}, {"【表 2‑1】 主要指標", "表", "2-1"},
        {"図 1 login.defs の抜粋", "図", "1"}, {"Fig. 4-2 Wiring", "図", "4-2"}};
    for (const auto& [text, kind, number] : cases) {
        SCOPED_TRACE(text);
        const auto label = BookFigureDetector::captionLabel(text);
        ASSERT_TRUE(label);
        EXPECT_EQ(label->kind, kind);
        EXPECT_EQ(label->number, number);
    }
    // A label word alone is not enough: "Figures of speech" begins like a label, and 図 is one, but
    // no number follows either.
    for (const char* text : {"", "画面の例", "Figures of speech", "図"}) EXPECT_FALSE(BookFigureDetector::captionLabel(text)) << text;
}

TEST(CaptionMatches, LinesThatAreNoCaptions) {
    // The first three would pass by their text and fail by layout: vertical writing, a width of
    // only 0.05, a height of 0.09. The next two fail because the label is not at the start or has
    // no number. In the rest a particle or comma after the number marks a sentence, not a title.
    const std::vector<OCRLine> lines = {
        ocrLine("図1 縦書き", 0.1, 0.6, 0.3, 0.02, OCRWritingMode::vertical),
        ocrLine("図1 細い", 0.1, 0.6, 0.05, 0.02),
        ocrLine("図1 高い", 0.1, 0.6, 0.3, 0.09),
        ocrLine("上の図1のように", 0.1, 0.5, 0.3, 0.02),
        ocrLine("図のように", 0.1, 0.4, 0.3, 0.02),
        // Body sentences that begin with a figure's number.
        ocrLine("図1は、日本の主な川の長さを比べたものです。", 0.1, 0.35, 0.3, 0.02),
        ocrLine("図3に示すように", 0.1, 0.3, 0.3, 0.02),
        ocrLine("表3の数字から", 0.1, 0.25, 0.3, 0.02),
        ocrLine("図2、図3を見ると", 0.1, 0.2, 0.3, 0.02),
        ocrLine("図4から分かること", 0.1, 0.15, 0.3, 0.02),
        // The same with a space, or a full-width one, around the number.
        ocrLine("図 3 は GUI インストーラの画面を示す。", 0.1, 0.12, 0.3, 0.02),
        ocrLine("図　4　の手順は、次の章で取り上げる。", 0.1, 0.09, 0.3, 0.02),
        ocrLine("表 5 に示した値は架空のものである。", 0.1, 0.06, 0.3, 0.02),
    };
    EXPECT_TRUE(BookFigureDetector::captionMatches(3, lines).empty());
    EXPECT_TRUE(BookFigureDetector::captionMatches(3, {}).empty());
}

TEST(CaptionMatches, DuplicatesCloseTogetherKeepTheLongerTitle) {
    // The two lines carry the same label only 0.01 apart, so they count as one caption read twice.
    auto figures = BookFigureDetector::captionMatches(
        5, {ocrLine("図3 A", 0.1, 0.60, 0.3, 0.02), ocrLine("図3 Annual sales", 0.1, 0.61, 0.3, 0.02)});
    ASSERT_EQ(figures.size(), 1u);
    EXPECT_EQ(figures[0].title, "Annual sales");
    // The survivor keeps the id of its own line, index 1, not that of the first line seen.
    EXPECT_EQ(figures[0].id, "5-1-図-3");

    figures = BookFigureDetector::captionMatches(5, {ocrLine("図3 B", 0.1, 0.60, 0.3, 0.02), ocrLine("図3 A", 0.1, 0.61, 0.3, 0.02)});
    ASSERT_EQ(figures.size(), 1u);
    EXPECT_EQ(figures[0].title, "A"); // equal lengths: the upper line stays

    // The same label half a page apart makes two figures, so closeness matters as well as the
    // number.
    figures = BookFigureDetector::captionMatches(5, {ocrLine("図3 下", 0.1, 0.2, 0.3, 0.02), ocrLine("図3 上", 0.1, 0.7, 0.3, 0.02)});
    ASSERT_EQ(figures.size(), 2u);
    EXPECT_EQ(figures[0].title, "上"); // top of the page first
    EXPECT_EQ(figures[1].title, "下");
}

TEST(CaptionMatches, CropReachesDownTheFixedDistanceOrToTheNextCaption) {
    auto figures = BookFigureDetector::captionMatches(1, {ocrLine("図1 売上", 0.1, 0.6, 0.3, 0.02)});
    ASSERT_EQ(figures.size(), 1u);
    // top = 0.6 + 0.02 + 0.018; 0.45 below it; at least 0.72 wide.
    expectRect(figures[0].crop, {0.055, 0.188, 0.72, 0.45});
    expectRect(figures[0].captionRect, {0.1, 0.6, 0.3, 0.02});
    EXPECT_FALSE(figures[0].supplementaryTextRect);

    figures = BookFigureDetector::captionMatches(1, {ocrLine("図1 売上", 0.1, 0.6, 0.3, 0.02), ocrLine("図2 費用", 0.1, 0.2, 0.3, 0.02)});
    ASSERT_EQ(figures.size(), 2u);
    // The next caption's top is 0.22, and the crop stops 0.005 above it, at 0.225, before the full
    // 0.45 is used up.
    expectRect(figures[0].crop, {0.055, 0.225, 0.72, 0.638 - 0.225});
    // The full distance would end at 0.238 − 0.45, below the page, so the lower edge is held at
    // 0.035.
    expectRect(figures[1].crop, {0.055, 0.035, 0.72, 0.238 - 0.035});
}

TEST(CaptionMatches, TheCropIsOnTheSideOfTheCaptionTheDrawingStandsOn) {
    // Running text at the top, a caption in the middle and a sentence right
    // under it: the text-free space above the caption holds the drawing.
    const std::vector<OCRLine> lines = {
        ocrLine("灯台の光は、晴れた夜なら遠い沖まで届く。", 0.1, 0.85, 0.8, 0.02),
        ocrLine("図1 灯台の光が届く範囲", 0.3, 0.5, 0.4, 0.02),
        ocrLine("図1は、灯台の光が海の上でどこまで届くかを示したものである。", 0.1, 0.455, 0.8, 0.02),
    };
    auto above = [](const NormalizedRect& r) { return r.y > 0.5 ? 0.2 : 0.0; };
    auto below = [](const NormalizedRect& r) { return r.y < 0.5 ? 0.2 : 0.0; };
    // From 0.006 above the caption's top at 0.52 to 0.008 under the running text at 0.85. The
    // sides are the text's edges, 0.1 and 0.9, each moved out by 0.045.
    const NormalizedRect overCaption{0.055, 0.526, 0.89, 0.842 - 0.526};
    // The usual downward crop: top 0.538, lower edge 0.538 − 0.45 = 0.088, as wide as the running
    // text with its margins.
    const NormalizedRect underCaption{0.055, 0.088, 0.89, 0.45};
    struct Case {
        const char* name;
        std::vector<OCRLine> lines;
        BookFigureDetector::NonTextInk ink;
        NormalizedRect crop;
    };
    // An empty ink function means nothing was measured, and the layout of the lines then decides.
    // Measured ink overrides that layout for a figure, as "ink below" shows, but not for a table.
    const std::vector<Case> cases = {
        {"text right under the caption, no ink measured", lines, {}, overCaption},
        {"ink above", lines, above, overCaption},
        {"ink below", lines, below, underCaption},
        // Without the sentence under it nothing tells the side but ink.
        {"nothing under, no ink measured", {lines[0], lines[1]}, {}, NormalizedRect{0.255, 0.088, 0.72, 0.45}},
        {"nothing under, ink above", {lines[0], lines[1]}, above, overCaption},
        // A table's caption heads it: the table is below, whatever stands above.
        {"a table's caption",
         {lines[0], ocrLine("表1 灯台の光が届く範囲", 0.3, 0.5, 0.4, 0.02), lines[2]},
         above,
         underCaption},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto figures = BookFigureDetector::captionMatches(6, c.lines, c.ink);
        ASSERT_EQ(figures.size(), 1u);
        expectRect(figures[0].crop, c.crop);
        // The caption's own box is the same whichever side the crop takes.
        expectRect(figures[0].captionRect, {0.3, 0.5, 0.4, 0.02});
    }
}

TEST(CaptionMatches, SourceAndNoteLinesBelongToTheFigure) {
    // The first line under the caption mentions 出典 in mid-sentence and must not count as a note.
    // The four below it do, by a leading source or note mark or, in the last, by its wording about
    // who made the graph.
    const std::vector<OCRLine> lines = {
        ocrLine("図1 人口", 0.1, 0.6, 0.3, 0.02),
        ocrLine("本文の出典について述べる", 0.08, 0.35, 0.6, 0.02),
        ocrLine("（出典）総務省統計", 0.1, 0.30, 0.4, 0.02),
        ocrLine("注）単位は千人", 0.1, 0.27, 0.3, 0.02),
        ocrLine("※速報値", 0.1, 0.24, 0.2, 0.02),
        ocrLine("グラフは著者作成", 0.2, 0.21, 0.3, 0.02),
    };
    const auto figures = BookFigureDetector::captionMatches(1, lines);
    ASSERT_EQ(figures.size(), 1u);
    // The union of the four notes: x from 0.1 to 0.5, y from 0.21 to 0.32. The body line would
    // have pulled the left edge to 0.08.
    expectRect(figures[0].supplementaryTextRect, {0.1, 0.21, 0.4, 0.11});
    // Lower bound just under the lowest note line; the band widens the left edge.
    expectRect(figures[0].crop, {0.035, 0.21 - 0.022, 0.72, 0.638 - 0.188});
}

TEST(CaptionMatches, CaptionRowJoinsNeighbouringLinesOnTheSameRow) {
    // The second line starts 0.04 after the first ends and joins it, though it sits 0.005 higher.
    // The third starts 0.2 further on and stays out.
    const std::vector<OCRLine> lines = {
        ocrLine("図2", 0.1, 0.6, 0.06, 0.02),
        ocrLine("地域別の推移", 0.2, 0.605, 0.3, 0.02),
        ocrLine("遠い見出し", 0.7, 0.6, 0.2, 0.02),
    };
    const auto figures = BookFigureDetector::captionMatches(1, lines);
    ASSERT_EQ(figures.size(), 1u);
    // Joining affects only the box: the title still comes from the caption line's own text.
    EXPECT_EQ(figures[0].title, "図2");
    // The union of both boxes: x from 0.1 to 0.5, y from 0.6 to 0.625.
    expectRect(figures[0].captionRect, {0.1, 0.6, 0.4, 0.025});
}

TEST(CaptionMatchesInPages, PagesConcatenatedThenInFigureOrder) {
    ReaderPage second;
    second.pageNumber = 2;
    second.ocr.lines = {ocrLine("図5 後", 0.1, 0.6, 0.3, 0.02)};
    ReaderPage first;
    first.pageNumber = 1;
    first.ocr.lines = {ocrLine("表1 前", 0.1, 0.3, 0.3, 0.02), ocrLine("図1 上", 0.1, 0.8, 0.3, 0.02)};
    // The pages are passed out of order to show that the result is sorted, and the default page,
    // which has no lines, adds nothing.
    const auto figures = BookFigureDetector::captionMatchesInPages({second, first, ReaderPage{}});
    ASSERT_EQ(figures.size(), 3u);
    // Page 1 first; within it by id ("1-0-表-1" before "1-1-図-1"), not top-down.
    EXPECT_EQ(figures[0].id, "1-0-表-1");
    // Index 1 is the line's place in the page's input, though this caption stands higher on the
    // page than the table's.
    EXPECT_EQ(figures[1].id, "1-1-図-1");
    EXPECT_EQ(figures[2].id, "2-0-図-5");
}

} // namespace
} // namespace tomelet
