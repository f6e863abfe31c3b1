#include "local/vertical_ocr_processor.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tomelet {
namespace {

const char* kHeader = "level\tpage_num\tblock_num\tpar_num\tline_num\tword_num\tleft\ttop\twidth\theight\tconf\ttext";

struct Row {
    int block = 1, paragraph = 1, line = 1, word = 1;
    double left = 0, top = 0, width = 30, height = 100, confidence = 80;
    std::string text;
};

std::string tsv(const std::vector<Row>& rows, std::string extra = {}) {
    std::ostringstream out;
    out << kHeader << "\n";
    for (const auto& r : rows) {
        out << "5\t1\t" << r.block << '\t' << r.paragraph << '\t' << r.line << '\t' << r.word << '\t' << r.left << '\t'
            << r.top << '\t' << r.width << '\t' << r.height << '\t' << r.confidence << '\t' << r.text << "\n";
    }
    return out.str() + extra;
}

// A column of 12 kanji as four words of three, `width` wide and 400 tall.
std::vector<Row> column(double left, double width = 30, double confidence = 80, int line = 1,
                        std::vector<std::string> texts = {"春夏秋", "冬朝昼", "夕夜空", "海山川"}) {
    std::vector<Row> rows;
    for (int i = 0; i < 4; ++i) {
        rows.push_back(Row{1, 1, line, i + 1, left, 100.0 + 100 * i, width, 100, confidence, texts[i]});
    }
    return rows;
}

constexpr double W = 1000, H = 1000;

TEST(VerticalOCRTSVTest, OneColumnBecomesOneVerticalLine) {
    auto lines = VerticalOCRProcessor::linesFromTSV(tsv(column(500)), W, H);
    ASSERT_EQ(lines.size(), 1u);
    const auto& line = lines[0];
    EXPECT_EQ(line.text, "春夏秋冬朝昼夕夜空海山川");
    EXPECT_DOUBLE_EQ(line.confidence, 0.8);
    EXPECT_DOUBLE_EQ(line.x, 0.5);
    EXPECT_DOUBLE_EQ(line.y, 0.5);
    EXPECT_DOUBLE_EQ(line.width, 0.03);
    EXPECT_DOUBLE_EQ(line.height, 0.4);
    EXPECT_EQ(line.writingMode, OCRWritingMode::vertical);
    EXPECT_EQ(line.geometrySource, OCRGeometrySource::tesseractWord);
    EXPECT_EQ(line.role, OCRRegionRole::body);
    ASSERT_EQ(line.characters.size(), 12u);
    // Characters stack down each word from its top: c = min(100 / 3, 30) = 30 px.
    EXPECT_EQ(line.characters[0].text, "春");
    EXPECT_DOUBLE_EQ(line.characters[0].y, 1 - (100 + 30) / H);
    EXPECT_DOUBLE_EQ(line.characters[1].y, 1 - (100 + 60) / H);
    EXPECT_DOUBLE_EQ(line.characters[0].height, 0.03);
    EXPECT_DOUBLE_EQ(line.characters[3].y, 1 - (200 + 30) / H);
}

TEST(VerticalOCRTSVTest, GroupsThatAreNotJapaneseColumnsAreDropped) {
    EXPECT_TRUE(VerticalOCRProcessor::linesFromTSV(kHeader, W, H).empty());
    EXPECT_TRUE(VerticalOCRProcessor::linesFromTSV(tsv(column(500)), 0, H).empty());
    EXPECT_TRUE(VerticalOCRProcessor::linesFromTSV(tsv(column(500)), W, 0.5).empty());

    struct Case {
        const char* name;
        std::vector<Row> rows;
        bool kept;
    };
    auto shortColumn = column(500);
    for (auto& r : shortColumn) {
        r.height = 14.75;
        r.top = 100 + (r.word - 1) * 14.75;
    }
    auto latin = column(500, 30, 80, 1, {"ABCD", "EFGH", "春夏秋", "冬朝"});  // 8 of 13 Latin
    const std::vector<Case> cases{
        {"confidence 47.9", column(500, 30, 47.9), false},
        {"confidence 48", column(500, 30, 48), true},
        {"182 wide", column(500, 182), false},
        {"181 wide", column(500, 181), true},
        {"59 tall", shortColumn, false},
        {"mostly Latin", latin, false},
        {"eleven characters", column(500, 30, 80, 1, {"春夏秋", "冬朝昼", "夕夜空", "海山"}), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VerticalOCRProcessor::linesFromTSV(tsv(c.rows), W, H).size(), c.kept ? 1u : 0u) << c.name;
    }
}

TEST(VerticalOCRTSVTest, AFlatSliverInsideALargeTypeColumnIsNoText) {
    // A title page's author in large type, as the program reads it on a
    // 1748 x 2480 scan: a two-character word in a box 28 pixels tall between
    // the name's words.
    const double pageWidth = 1748, pageHeight = 2480;
    std::vector<Row> author{{1, 1, 1, 1, 768, 1031, 90, 510, 94.6, "森川"},
                            {1, 1, 1, 2, 754, 1371, 108, 28, 32.9, "ひび"},
                            {1, 1, 1, 3, 768, 1398, 90, 142, 80.9, "ひかり"}};
    auto lines = VerticalOCRProcessor::linesFromTSV(tsv(author), pageWidth, pageHeight);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "森川ひかり");

    // A single flat character of large type (一) is still a character, and a
    // flat word in body type is left to the body rules.
    std::vector<Row> one{{1, 1, 1, 1, 768, 1031, 90, 300, 94.6, "第"},
                         {1, 1, 1, 2, 768, 1350, 90, 20, 90, "一"},
                         {1, 1, 1, 3, 768, 1400, 90, 140, 90, "章"}};
    lines = VerticalOCRProcessor::linesFromTSV(tsv(one), pageWidth, pageHeight);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "第一章");
}

TEST(VerticalOCRTSVTest, AShortColumnIsShapedByItsLinesBoxWhereItsWordsSpreadPastIt) {
    // A browser-printed vertical title page as the program read it on its
    // grey 300 dpi scan (1750 x 2479): the title in 26 pt, and the author's
    // column in 12 pt, its first word's box twice as wide as the column's line.
    const double pageWidth = 1750, pageHeight = 2479;
    const std::vector<Row> title{{1, 1, 1, 1, 1195, 666, 105, 532, 90.8, "川べり"},
                                 {1, 1, 1, 2, 1162, 990, 142, 98, 93.2, "の"},
                                 {1, 1, 1, 3, 1198, 1088, 102, 110, 76.1, "家"}};
    std::vector<Row> author{{1, 1, 2, 1, 989, 1425, 103, 132, 96.2, "水野"},
                            {1, 1, 2, 2, 1016, 1556, 45, 75, 79.8, "澄子"}};
    const std::string lineRow = "4\t1\t1\t1\t2\t0\t1015\t1425\t46\t206\t-1\t\n";
    auto page = [&](const std::vector<Row>& column) {
        auto rows = title;
        rows.insert(rows.end(), column.begin(), column.end());
        return rows;
    };
    auto texts = [](const std::vector<OCRLine>& lines) {
        std::vector<std::string> out;
        for (const auto& line : lines) out.push_back(line.text);
        return out;
    };
    EXPECT_EQ(texts(VerticalOCRProcessor::readingOfTSV(tsv(page(author)), pageWidth, pageHeight).columns),
              std::vector<std::string>{"川べりの家"});
    const auto read = VerticalOCRProcessor::readingOfTSV(tsv(page(author), lineRow), pageWidth, pageHeight);
    EXPECT_EQ(texts(read.columns), (std::vector<std::string>{"川べりの家", "水野澄子"}));
    // Its box stays the words' own.
    ASSERT_EQ(read.columns.size(), 2u);
    EXPECT_DOUBLE_EQ(read.columns[1].width, 103 / pageWidth);

    // Read unsurely, the column is one to read again.
    author[0].confidence = 90;
    author[1].confidence = 0;
    const auto doubtful = VerticalOCRProcessor::readingOfTSV(tsv(page(author), lineRow), pageWidth, pageHeight);
    EXPECT_EQ(texts(doubtful.columns), std::vector<std::string>{"川べりの家"});
    EXPECT_EQ(texts(doubtful.doubtfulColumns), std::vector<std::string>{"水野澄子"});
}

TEST(VerticalOCRTSVTest, MalformedRowsAreSkippedAndTabsKept) {
    std::string extra =
        "4\t1\t1\t1\t1\t0\t500\t100\t30\t400\t-1\t\n"              // a line row
        "5\t1\t1\t1\t1\t\t500\t100\t30\t100\t90\t雨雨雨\n"          // empty word number
        "5\t1\t1\t1\t1\t9\t500\t100\t30\t100\tabc\t雨雨雨\n"        // confidence not a number
        "5\t1\t1\t1\t1\t9\t500\t100\t30\t100\t90\t   \n"            // blank text
        "5\t1\t2\t1\t1\t1\t100\t100\t30\t400\t90\t一二三\t四五六七八九十\r\n";  // text with a tab
    auto lines = VerticalOCRProcessor::linesFromTSV(tsv(column(500), extra), W, H);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "春夏秋冬朝昼夕夜空海山川");
    EXPECT_EQ(lines[1].text, "一二三\t四五六七八九十");
    EXPECT_EQ(lines[1].characters.size(), 11u);
}

TEST(VerticalOCRTSVTest, ReadingOrderRolesAndMerging) {
    auto rows = column(100, 30, 80, 1);
    auto right = column(400, 30, 80, 2);
    rows.insert(rows.end(), right.begin(), right.end());
    auto lines = VerticalOCRProcessor::linesFromTSV(tsv(rows), W, H);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_GT(lines[0].x, lines[1].x);

    auto at = [](double x, double y, double width, double height, double confidence, std::string text) {
        OCRLine l;
        l.x = x;
        l.y = y;
        l.width = width;
        l.height = height;
        l.confidence = confidence;
        l.text = std::move(text);
        return l;
    };
    // Centres 0.01 apart: the upper line first, whatever the input order.
    auto order = VerticalOCRProcessor::merge({}, {at(0.50, 0.1, 0.02, 0.3, 0.9, "下"), at(0.51, 0.5, 0.02, 0.3, 0.9, "上")});
    EXPECT_EQ(order[0].text, "上");

    // Roles from the box centre.
    auto role = [&](double x, double y, double w, double h) {
        auto rows = column(x * W, w * W, 80);
        for (int i = 0; i < 4; ++i) {
            rows[i].top = (1 - y - h) * H + i * h * H / 4;
            rows[i].height = h * H / 4;
        }
        auto l = VerticalOCRProcessor::linesFromTSV(tsv(rows), W, H);
        return l.empty() ? OCRRegionRole::unknown : *l[0].role;
    };
    EXPECT_EQ(role(0.5, 0.9, 0.02, 0.1), OCRRegionRole::header);  // yc 0.95
    EXPECT_EQ(role(0.5, 0.0, 0.02, 0.1), OCRRegionRole::footer);  // yc 0.05
    EXPECT_EQ(role(0.96, 0.3, 0.02, 0.4), OCRRegionRole::margin); // xc 0.97

    // A first-run line replaces a matching second-run line only with a strictly higher score.
    const auto block = at(0.50, 0.30, 0.02, 0.40, 0.80, "春夏秋冬");
    auto tie = VerticalOCRProcessor::merge({at(0.51, 0.38, 0.02, 0.40, 0.40, "春夏秋冬朝昼夕夜")}, {block});
    ASSERT_EQ(tie.size(), 1u);
    EXPECT_EQ(tie[0].text, "春夏秋冬");
    auto better = VerticalOCRProcessor::merge({at(0.51, 0.38, 0.02, 0.40, 0.41, "春夏秋冬朝昼夕夜")}, {block});
    ASSERT_EQ(better.size(), 1u);
    EXPECT_EQ(better[0].text, "春夏秋冬朝昼夕夜");
    // No match: appended, then ordered right to left.
    auto added = VerticalOCRProcessor::merge({at(0.80, 0.30, 0.02, 0.40, 0.9, "右")}, {block});
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added[0].text, "右");
}

} // namespace
} // namespace tomelet
