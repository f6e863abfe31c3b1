#include "local/doubtful_head_character.h"

#include <gtest/gtest.h>

#include <map>

namespace tomelet {
namespace {

// Small enough to reckon by hand: the column covers 60 of the 200 pixels across, and rows turn
// into fractions of 600.
constexpr int kPageWidth = 200, kPageHeight = 600;

// A gray page of paper tone 230.
pdf::Bitmap blankPage() {
    pdf::Bitmap page;
    page.width = kPageWidth;
    page.height = kPageHeight;
    page.format = pdf::BitmapFormat::gray8;
    // One byte a pixel and no padding, so a row's stride equals the width and the buffer is
    // exactly width times height.
    page.bytesPerRow = static_cast<std::size_t>(kPageWidth);
    page.pixelsPerInch = 300;
    page.pixels.assign(static_cast<std::size_t>(kPageWidth) * kPageHeight, 230);
    return page;
}

// Ink 20 over the column's breadth (pixels 70–129) in rows [top, bottom).
void inkBreadthRows(pdf::Bitmap& page, int top, int bottom) {
    // Rows aren't checked against the page, so callers must keep them within 0 to 600.
    for (int y = top; y < bottom; ++y)
        for (int x = 70; x < 130; ++x) page.pixels[static_cast<std::size_t>(y) * page.bytesPerRow + x] = 20;
}

// A vertical column over the breadth from row `top` to `bottom`, its
// characters' boxes one under the other.
OCRLine headColumn(const std::vector<std::pair<std::string, std::pair<int, int>>>& characters, int top, int bottom) {
    OCRLine line;
    line.writingMode = OCRWritingMode::vertical;
    line.x = 70.0 / kPageWidth;
    line.width = 60.0 / kPageWidth;
    // Rows count down from the top while y counts up from the foot, so the box's y comes from its
    // bottom row: rows 50 to 310 give y = 1 - 310/600, about 0.483, and height 260/600, about
    // 0.433.
    line.y = 1 - static_cast<double>(bottom) / kPageHeight;
    line.height = static_cast<double>(bottom - top) / kPageHeight;
    line.confidence = 0.7;
    for (const auto& [text, rows] : characters) {
        // The line's text is built from the same pieces as its characters, so the two agree, and
        // each character takes the column's full breadth.
        line.text += text;
        line.characters.push_back(OCRCharacter{text, line.x, 1 - static_cast<double>(rows.second) / kPageHeight,
                                               line.width, static_cast<double>(rows.second - rows.first) / kPageHeight});
    }
    return line;
}

std::string cellTSV(const std::string& word, double confidence) {
    // A header and a single word row. The word goes in unescaped, and to_string writes six
    // decimals, so 89 becomes 89.000000.
    return "level\tpage_num\tblock_num\tpar_num\tline_num\tword_num\tleft\ttop\twidth\theight\tconf\ttext\n"
           "5\t1\t1\t1\t1\t1\t10\t10\t40\t40\t" +
           std::to_string(confidence) + "\t" + word + "\n";
}

// The column is 60 pixels broad, and that is the measure for joining pieces. Strokes at 50–58 and
// 80–88 span 38 rows and make one cell; pieces at 100–128 and 131–160 span exactly 60 and still
// do. The run 100–220 is 120 rows tall but has no blank row to part it at.
TEST(DoubtfulHeadCharacter, AColumnsInkPartsIntoCellsACharacterTall) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> inked;
        std::vector<std::pair<int, int>> cells;
    };
    const std::vector<Case> cases = {
        // 二: two strokes and the blank between them, within a breadth.
        {"two strokes of one character and two characters", {{50, 58}, {80, 88}, {110, 170}, {180, 240}},
         {{50, 88}, {110, 170}, {180, 240}}},
        // A character of two pieces (五 over 口) keeps both.
        {"one character in two pieces", {{100, 128}, {131, 160}, {170, 230}}, {{100, 160}, {170, 230}}},
        // Two characters touching are one run past a breadth: one cell.
        {"two characters touching", {{100, 220}}, {{100, 220}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pdf::Bitmap page = blankPage();
        for (const auto& [top, bottom] : c.inked) inkBreadthRows(page, top, bottom);
        // One character spans all the ink, so the several cells expected can't come from the
        // characters' boxes, only from the pixels.
        const OCRLine line = headColumn({{"字", {c.inked.front().first, c.inked.back().second}}}, c.inked.front().first,
                                    c.inked.back().second);
        std::vector<std::pair<int, int>> cells;
        // 128 lies between the ink at 20 and the paper at 230.
        for (const CharacterCell& cell : characterCellsOf(line, page, 128)) {
            cells.emplace_back(cell.top, cell.bottom);
            EXPECT_EQ(cell.left, 70);
            // The right edge is exclusive, like the bottom row: the last inked pixel across is
            // 129.
            EXPECT_EQ(cell.right, 130);
        }
        EXPECT_EQ(cells, c.cells);
    }
}

TEST(DoubtfulHeadCharacter, ADoubtfulCharacterTakesTheReadingEveryMarginAgreesOnSurely) {
    struct Case {
        const char* what;
        std::string last;                                  // the column's last character, the doubtful one
        std::vector<std::pair<std::string, double>> reads; // the reading at each margin, in turn
        bool doubtful;
        std::string stored;
    };
    // The readings must be alike, sure at each margin, and a single Japanese character. One
    // reading at 60 between two at 89 is enough to keep 先, and so is a full-size つ offered for the
    // small っ, even at 92 throughout.
    const std::vector<Case> cases = {
        {"every margin reads it alike and surely", "先", {{"舟", 89}, {"舟", 89}, {"舟", 92}}, true, "二渡し舟"},
        {"one margin reads another character", "草", {{"三", 81}, {"三", 82}, {"草", 58}}, true, "二渡し草"},
        {"one margin reads it unsurely", "先", {{"舟", 89}, {"舟", 60}, {"舟", 89}}, true, "二渡し先"},
        {"the reading is no Japanese character", "先", {{"A", 95}, {"A", 95}, {"A", 95}}, true, "二渡し先"},
        {"the reading is two characters", "先", {{"舟舟", 95}, {"舟舟", 95}, {"舟舟", 95}}, true, "二渡し先"},
        {"a small kana read alone as its full size", "っ", {{"つ", 92}, {"つ", 92}, {"つ", 92}}, true, "二渡しっ"},
        {"a sure character is not read again", "先", {{"舟", 89}, {"舟", 89}, {"舟", 89}}, false, "二渡し先"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pdf::Bitmap page = blankPage();
        for (const auto& [top, bottom] : std::vector<std::pair<int, int>>{{50, 58}, {80, 88}, {110, 170}, {180, 240},
                                                                          {250, 310}})
            inkBreadthRows(page, top, bottom);
        // Five bars make four cells, since the two strokes of 二 join into rows 50–88. That matches
        // the four characters, which the replacement depends on.
        const OCRLine line =
            headColumn({{"二", {50, 88}}, {"渡", {110, 170}}, {"し", {180, 240}}, {c.last, {250, 310}}}, 50, 310);
        // The doubtful character is a copy of the line's last one, with the same text and box.
        const std::vector<OCRCharacter> doubtful =
            c.doubtful ? std::vector<OCRCharacter>{line.characters.back()} : std::vector<OCRCharacter>{};
        std::size_t call = 0;
        const auto read = [&](const pdf::Bitmap& cell) -> std::optional<std::string> {
            // The cell comes black on white, its neighbours' rows blank.
            EXPECT_TRUE(std::all_of(cell.pixels.begin(), cell.pixels.end(),
                                    [](std::uint8_t v) { return v == 0 || v == 255; }));
            // A call beyond the prepared readings gets no result instead of indexing past the
            // list.
            if (call >= c.reads.size()) return std::nullopt;
            const auto& [word, confidence] = c.reads[call++];
            return cellTSV(word, confidence);
        };
        const auto out = withDoubtfulHeadCharactersReadAlone({line}, doubtful, page, read);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out.front().text, c.stored);
        // A replacement happens in place: the column still has four characters, whichever reading
        // wins.
        EXPECT_EQ(out.front().characters.size(), 4u);
        if (!c.doubtful) {
            // The readings prepared here agree on 舟 at 89, so they would be fit to replace 先 if
            // the reader were asked.
            EXPECT_EQ(call, 0u);
        }
    }
}

TEST(DoubtfulHeadCharacter, AColumnWhoseCellsAreNotItsCharactersStaysAsRead) {
    pdf::Bitmap page = blankPage();
    // Three cells of ink for four characters read.
    for (const auto& [top, bottom] : std::vector<std::pair<int, int>>{{110, 170}, {180, 240}, {250, 310}})
        inkBreadthRows(page, top, bottom);
    // 和 and 渡 share the single bar at 110–170, 30 rows each, so no cell can be matched to a
    // character by its place in the column.
    const OCRLine line = headColumn({{"和", {110, 140}}, {"渡", {140, 170}}, {"し", {180, 240}}, {"先", {250, 310}}}, 110, 310);
    std::size_t calls = 0;
    const auto out = withDoubtfulHeadCharactersReadAlone({line}, {line.characters.back()}, page,
                                                         [&](const pdf::Bitmap&) -> std::optional<std::string> {
                                                             ++calls;
                                                             // A sure reading of another character, so a
                                                             // replacement made despite the mismatch would show
                                                             // in the text.
                                                             return cellTSV("舟", 95);
                                                         });
    EXPECT_EQ(out.front().text, "和渡し先");
    // The mismatch is settled before reading: the cell isn't read at all, not merely read and
    // ignored.
    EXPECT_EQ(calls, 0u);
}

} // namespace
} // namespace tomelet
