#include "local/plain_reading_floor.h"

#include "model/json_codec.h"
#include "platform/core/files.h"
#include "test_support.h"

#include "ocr_line_builder.h"

#include <gtest/gtest.h>

namespace tomelet {
namespace {

using testing::ocrLine;

OCRLine read(OCRLine line, double confidence) {
    line.confidence = confidence;
    return line;
}

std::vector<OCRLine> columns() {
    std::vector<OCRLine> lines;
    for (int i = 0; i < 4; ++i)
        lines.push_back(read(ocrLine("吾輩は猫である。名前はまだ無い。", 0.8 - 0.1 * i, 0.13, 0.04, 0.73,
                                     OCRWritingMode::vertical),
                             0.9));
    return lines;
}

std::vector<std::string> texts(const std::vector<OCRLine>& lines) {
    std::vector<std::string> t;
    for (const OCRLine& l : lines) t.push_back(l.text);
    return t;
}

// On a page of columns, a horizontal line stays when read surely or when
// the columns hold most of its characters; what the horizontal engine made
// of the head margin's noise goes (the confidences as read on a σ 6 scan).
TEST(PlainReadingFloor, OnAPageOfColumnsOnlySupportedHorizontalLinesStay) {
    struct Case {
        OCRLine line;
        bool kept;
    };
    const Case cases[] = {
        {read(ocrLine("EG ISRO EY NIE STOOL MUSED OIE A POPLIN", 0.56, 0.90, 0.42, 0.009), 0.216), false},
        {read(ocrLine("人SYSか 0 渦ES SENSERNBHR382", 0.01, 0.87, 0.96, 0.014), 0.0), false},
        {read(ocrLine("8", 0.77, 0.89, 0.01, 0.01), 0.93), true},                   // the page number
        {read(ocrLine("第一章 吾輩は猫である", 0.3, 0.93, 0.3, 0.02), 0.91), true},  // the running head
        {read(ocrLine("吾輩は猫", 0.3, 0.05, 0.1, 0.02), 0.3), true},               // the columns' own words
        {read(ocrLine("吾輩XYZW", 0.3, 0.05, 0.1, 0.02), 0.3), false},              // half of them only
        {read(ocrLine("", 0.3, 0.05, 0.1, 0.02), 0.0), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.text);
        auto lines = columns();
        lines.push_back(c.line);
        EXPECT_EQ(heldToPlainReading(lines, true).size(), columns().size() + (c.kept ? 1u : 0u));
        // The ink said nothing, but the columns hold most of the characters.
        EXPECT_EQ(heldToPlainReading(lines, false).size(), columns().size() + (c.kept ? 1u : 0u));
    }
}

// The automatic layout's reading of a column piece against the block
// reading of the page (the texts as read on a 200 dpi colour scan of a
// browser-printed vertical page, where the longer readings won on length
// alone and stored a character put in and one changed for two; the second
// case's confidences as read there).
TEST(PlainReadingFloor, AColumnPieceWinsAgainstTheBlockReadingOnlyBySurerReadingOrByExtendingIt) {
    auto column = [](const char* text, double confidence) {
        return read(ocrLine(text, 0.5, 0.1, 0.03, 0.8, OCRWritingMode::vertical), confidence);
    };
    struct Case {
        OCRLine automatic;
        OCRLine block;
        bool wins;
    };
    const Case cases[] = {
        {column("った兄弟が一下も見えぬ。有肝心の母親さえ姿を隠し", 0.83),
         column("った兄弟が一下も見えぬ。肝心の母親さえ姿を隠し", 0.85), false}, // a character put in
        {column("るい。了上限を明いていられぬくらいだ。", 0.88), column("るい。了眼を明いていられぬくらいだ。", 0.89),
         false},                                                                   // one changed for two
        {column("春夏秋冬朝昼夕夜", 0.41), column("春夏秋冬", 0.8), true},        // the block cut it short
        {column("朝昼春夏秋冬", 0.6), column("春夏秋冬", 0.8), true},             // at its head too
        {column("春夏秋冬朝昼夕夜", 0.40), column("春夏秋冬", 0.8), false},       // scores no higher
        {column("春夏秋冬", 0.95), column("春夏秋各", 0.80), true},               // read more surely
        {column("春夏", 0.95), column("春夏秋冬", 0.80), false},                  // surer, but half the column
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.automatic.text);
        EXPECT_EQ(winsAgainstBlockReading(c.automatic, c.block), c.wins);
    }
}

// A page of horizontal lines with a vertical heading keeps its lines
// however unsurely they were read: the columns are not its plain reading.
TEST(PlainReadingFloor, AHorizontalPageKeepsItsLines) {
    std::vector<OCRLine> lines = {read(ocrLine("見出し", 0.9, 0.6, 0.03, 0.2, OCRWritingMode::vertical), 0.9)};
    for (int i = 0; i < 6; ++i)
        lines.push_back(read(ocrLine("横書きの本文の行がここに続く", 0.1, 0.8 - 0.05 * i, 0.7, 0.02), 0.3));
    EXPECT_FALSE(columnsReadThePage(lines));
    EXPECT_EQ(texts(heldToPlainReading(lines, false)), texts(lines));
}

// The horizontal engine's reading of a column character by character is
// dropped on every page; a short upright number or a line read surely stays.
TEST(PlainReadingFloor, AHorizontalReadingDownAColumnGoesOnEveryPage) {
    struct Case {
        OCRLine line;
        bool down;
    };
    const Case cases[] = {
        {read(ocrLine("基 1 手中織多本ROOT (BE所2いいのン 3", 0.57, 0.13, 0.033, 0.74), 0.0), true},
        {read(ocrLine("Ri HKS較ししいししの000の 0", 0.49, 0.18, 0.029, 0.66), 0.157), true},
        {read(ocrLine("12", 0.5, 0.1, 0.01, 0.02), 0.2), false},       // two characters
        {read(ocrLine("縦長の表", 0.5, 0.1, 0.02, 0.1), 0.8), false},  // read surely
        {read(ocrLine("横の行です", 0.1, 0.5, 0.3, 0.02), 0.1), false},
        {read(ocrLine("縦の列です", 0.5, 0.1, 0.02, 0.3, OCRWritingMode::vertical), 0.1), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.text);
        EXPECT_EQ(readDownAColumn(c.line), c.down);
        std::vector<OCRLine> lines(6, read(ocrLine("横書きの本文の行がここに続く", 0.1, 0.8, 0.7, 0.02), 0.9));
        lines.push_back(c.line);
        EXPECT_EQ(heldToPlainReading(lines, false).size(), c.down ? 6u : 7u);
    }
}

// On a page of columns (the body between 0.1 and 0.9 of the page's height)
// the block reading's groups too unsure or too short to be columns go back
// where no column stands: a bold heading read at 0.14–0.27 and the last two
// characters of a paragraph on their own column, as on the writer-tate scan.
// What it read of the margins, over a column or beyond the columns stays out.
TEST(PlainReadingFloor, TheBlockReadingsUnsureGroupsWithinTheBodyGoBackWhereNoColumnStands) {
    struct Case {
        OCRLine group;
        bool back;
    };
    const Case cases[] = {
        {read(ocrLine("草枕", 0.75, 0.6, 0.035, 0.15, OCRWritingMode::vertical), 0.14), true},
        {read(ocrLine("る。", 0.555, 0.8, 0.035, 0.05, OCRWritingMode::vertical), 0.0), true},
        {read(ocrLine("右端の見出し", 0.86, 0.3, 0.04, 0.5, OCRWritingMode::vertical), 0.3), true},
        {read(ocrLine("上の余白", 0.75, 0.85, 0.035, 0.1, OCRWritingMode::vertical), 0.1), false},
        {read(ocrLine("列の上", 0.71, 0.5, 0.035, 0.2, OCRWritingMode::vertical), 0.2), false},
        {read(ocrLine("のど", 0.05, 0.3, 0.03, 0.4, OCRWritingMode::vertical), 0.0), false},
        {read(ocrLine("横の行", 0.75, 0.5, 0.04, 0.02), 0.2), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.group.text);
        const auto kept = withUnsureColumnsOfTheBody(columns(), {c.group}, 0.1, 0.9);
        EXPECT_EQ(kept.size(), columns().size() + (c.back ? 1u : 0u));
    }
}

// The lines the engine read on page 1 of a grey 300 dpi scan of an
// office-suite handbook (tests/data/scans/scanned-headings, as they were
// handed to the document script before this floor): the 24 pt title was read
// once more, its top half as the 9 pt line "Ne くくく" at 0.00 inside the
// title's box, which the script then stored as a section. That reading goes;
// the byline the title's box takes in too, read surely, and every other line
// stay. A small unsure line beside large type, not inside it, stays as well.
TEST(PlainReadingFloor, AnUnsureReadingInsideLargerTypeGoes) {
    const auto document =
        json::parse(files::readFile(testing::testDataPath("scans/scanned-headings/handbook-grey-p1-recognised-lines.json")));
    std::vector<OCRLine> lines;
    for (const auto& entry : document["pages"][0]["lines"]) {
        const auto box = entry["box"];  // left, top, right, bottom from the top-left corner
        const double left = box[0], top = box[1], right = box[2], bottom = box[3];
        lines.push_back(read(ocrLine(entry["text"].get<std::string>(), left, 1 - bottom, right - left, bottom - top),
                             entry["confidence"].get<double>()));
    }
    auto wanted = texts(lines);
    ASSERT_EQ(wanted.front(), "Ne くくく");
    wanted.erase(wanted.begin());
    EXPECT_EQ(texts(heldToPlainReading(lines, false)), wanted);

    const auto title = read(ocrLine("わが家の防災手帳", 0.27, 0.73, 0.45, 0.057), 0.93);
    const std::vector<OCRLine> beside{title, read(ocrLine("Ne くくく", 0.73, 0.76, 0.2, 0.015), 0.0)};
    EXPECT_EQ(texts(heldToPlainReading(beside, false)), texts(beside));
}

} // namespace
} // namespace tomelet
