#include "local/local_text_recognition.h"
#include "local/ocr_line_geometry.h"
#include "local/stable_order.h"
#include "ocr_line_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace tomelet {
namespace {

ocr::RecognizedLine recognized(std::string text, ocr::PixelBox box, std::vector<ocr::RecognizedCharacter> chars = {}) {
    return ocr::RecognizedLine{std::move(text), box, 90, std::move(chars)};
}

TEST(LocalTextRecognitionTest, LinesInPageFractionsWithCharactersAndRoles) {
    // A 1000 × 1000 image; boxes from the top-left.
    auto lines = LocalTextRecognition::linesFromRecognition(
        {recognized("本文", {100, 400, 200, 50}, {{"本", {100, 400, 100, 50}, 95}, {"文", {200, 400, 100, 50}, 85}}),
         recognized("柱", {400, 20, 50, 40}),
         recognized("A b", {400, 600, 90, 30}, {{"A", {400, 600, 30, 30}, 90}, {"b", {460, 600, 30, 30}, 90}}),
         recognized(".", {700, 700, 4, 4}), recognized("", {100, 800, 100, 40})},
        1000, 1000);
    ASSERT_EQ(lines.size(), 3u);
    // In the engine's order, though the header stands above the body.
    const auto& header = lines[1];
    EXPECT_EQ(header.text, "柱");
    EXPECT_EQ(header.role, OCRRegionRole::header);
    // A one-character line without a box of its own gets the line's box.
    ASSERT_EQ(header.characters.size(), 1u);
    EXPECT_DOUBLE_EQ(header.characters[0].x, header.x);
    EXPECT_DOUBLE_EQ(header.characters[0].width, header.width);
    EXPECT_DOUBLE_EQ(header.characters[0].height, header.height);

    const auto& body = lines[0];
    EXPECT_EQ(body.text, "本文");
    EXPECT_DOUBLE_EQ(body.confidence, 0.9);
    EXPECT_DOUBLE_EQ(body.x, 0.1);
    EXPECT_DOUBLE_EQ(body.y, 0.55);
    EXPECT_DOUBLE_EQ(body.width, 0.2);
    EXPECT_DOUBLE_EQ(body.height, 0.05);
    EXPECT_EQ(body.role, OCRRegionRole::body);
    EXPECT_EQ(body.writingMode, OCRWritingMode::horizontal);
    EXPECT_EQ(body.geometrySource, OCRGeometrySource::visionRecognizedText);
    ASSERT_EQ(body.characters.size(), 2u);
    EXPECT_DOUBLE_EQ(body.characters[1].x, 0.2);

    // The space between Latin words gets an estimated box; the others their own.
    const auto& latin = lines[2];
    ASSERT_EQ(latin.characters.size(), 3u);
    EXPECT_EQ(latin.characters[1].text, " ");
    EXPECT_DOUBLE_EQ(latin.characters[1].x, 0.4 + 0.03);
    EXPECT_DOUBLE_EQ(latin.characters[2].x, 0.46);
}

TEST(LocalTextRecognitionTest, OrderToleratesSmallDifferencesInTheTops) {
    auto order = [](int secondTop) {
        auto lines = LocalTextRecognition::linesFromRecognition(
            {recognized("右", {600, 500, 100, 50}), recognized("左", {100, secondTop, 100, 50})}, 1000, 1000);
        return lines[0].text + lines[1].text;
    };
    EXPECT_EQ(order(510), "左右");  // tops 0.010 apart: left to right
    EXPECT_EQ(order(513), "右左");  // 0.013 apart: the higher first

    auto role = [](int left, int top, int width, int height) {
        return *LocalTextRecognition::linesFromRecognition({recognized("字", {left, top, width, height})}, 1000, 1000)[0]
                    .role;
    };
    EXPECT_EQ(role(400, 885, 100, 20), OCRRegionRole::footer);  // y-centre 0.105
    EXPECT_EQ(role(45, 490, 20, 20), OCRRegionRole::margin);    // x-centre 0.055
    EXPECT_EQ(role(50, 490, 20, 20), OCRRegionRole::body);      // x-centre 0.06
}

std::string readingOrder(std::vector<OCRLine> lines) {
    sortHorizontalReadingOrder(lines);
    std::string order;
    for (const auto& line : lines) order += line.text + " ";
    return order;
}

TEST(LocalTextRecognitionTest, TwoColumnPagesAreReadColumnByColumn) {
    using testing::ocrLine;
    // Rows of both columns on one baseline grid, under a running head and a
    // title across both, above the page number.
    std::vector<OCRLine> page{ocrLine("head", 0.7, 0.93, 0.15, 0.015), ocrLine("title", 0.3, 0.85, 0.4, 0.03),
                              ocrLine("number", 0.48, 0.04, 0.03, 0.012)};
    for (int row = 0; row < 5; ++row) {
        const double y = 0.78 - 0.04 * row;
        page.push_back(ocrLine("L" + std::to_string(row), 0.09, y, row == 4 ? 0.1 : 0.37, 0.023));
        page.push_back(ocrLine("R" + std::to_string(row), 0.53, y + 0.002, 0.37, 0.023));
    }
    std::shuffle(page.begin(), page.end(), std::mt19937(3));
    EXPECT_EQ(readingOrder(page), "head title L0 L1 L2 L3 L4 R0 R1 R2 R3 R4 number ");

    // Table cells and short labels side by side stay in rows.
    std::vector<OCRLine> table;
    for (int row = 0; row < 4; ++row) {
        const double y = 0.7 - 0.05 * row;
        table.push_back(ocrLine("name" + std::to_string(row), 0.1, y, 0.12, 0.02));
        table.push_back(ocrLine("value" + std::to_string(row), 0.6, y, 0.06, 0.02));
    }
    EXPECT_EQ(readingOrder(table), "name0 value0 name1 value1 name2 value2 name3 value3 ");

    // Boxes no engine should give still come out, each once.
    const double nan = std::nan("");
    auto odd = readingOrder({ocrLine("a", 0.1, nan, 0.3, 0.02), ocrLine("b", 0.1, 0.5, 0, 0),
                             ocrLine("c", 0.1, 0.5, 0.3, 0.02), ocrLine("d", nan, nan, nan, nan),
                             ocrLine("e", 0.6, 0.5, 0.3, 0.02), ocrLine("f", 0.6, 0.2, 0.3, 0.02)});
    std::sort(odd.begin(), odd.end());
    EXPECT_EQ(odd, "      abcdef");
}

TEST(LocalTextRecognitionTest, SingleColumnPagesKeepTheRowOrder) {
    // Random one-column pages (short last lines, a head at either side, lines
    // sharing a row, tops within the tolerance): the order is the row order.
    std::mt19937 random(11);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    auto rowOrder = [](std::vector<OCRLine> lines) {
        stableSortWith(lines, [](const OCRLine& a, const OCRLine& b) {
            if (std::abs((a.y + a.height) - (b.y + b.height)) > 0.012) return a.y + a.height > b.y + b.height;
            return a.x < b.x;
        });
        std::string order;
        for (const auto& line : lines) order += line.text + " ";
        return order;
    };
    for (int trial = 0; trial < 200; ++trial) {
        std::vector<OCRLine> page;
        page.push_back(testing::ocrLine("head", unit(random) < 0.5 ? 0.1 : 0.7, 0.93, 0.15, 0.015));
        const int rows = 3 + static_cast<int>(unit(random) * 20);
        const double pitch = 0.8 / rows;
        for (int row = 0; row < rows; ++row) {
            const double y = 0.88 - pitch * (row + 1) + (unit(random) - 0.5) * 0.004;
            const double width = unit(random) < 0.2 ? 0.05 + unit(random) * 0.7 : 0.8;
            const double left = unit(random) < 0.1 ? 0.14 : 0.1;
            page.push_back(testing::ocrLine("b" + std::to_string(row), left, y, width, pitch * 0.6));
            if (unit(random) < 0.1)
                page.push_back(testing::ocrLine("s" + std::to_string(row), 0.85, y + 0.003, 0.05, pitch * 0.6));
        }
        page.push_back(testing::ocrLine("number", 0.48, 0.04, 0.03, 0.012));
        std::shuffle(page.begin(), page.end(), random);
        ASSERT_EQ(readingOrder(page), rowOrder(page)) << "trial " << trial;
    }
}

TEST(LocalTextRecognitionTest, StableSortSurvivesAnIntransitiveComparison) {
    // Tops drifting by less than the tolerance make the comparison intransitive;
    // the sort must stay in bounds, keep every element and order what it can.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> drift(0.0, 0.011);
    std::vector<std::pair<double, int>> items;
    double top = 1.0;
    for (int i = 0; i < 500; ++i) {
        top -= drift(random);
        items.emplace_back(top, i);
    }
    std::shuffle(items.begin(), items.end(), random);
    auto sorted = items;
    stableSortWith(sorted, [](const auto& a, const auto& b) {
        if (std::abs(a.first - b.first) > 0.012) return a.first > b.first;
        return a.second < b.second;
    });
    ASSERT_EQ(sorted.size(), items.size());
    std::vector<int> seen;
    for (const auto& s : sorted) seen.push_back(s.second);
    std::sort(seen.begin(), seen.end());
    for (int i = 0; i < 500; ++i) ASSERT_EQ(seen[i], i);

    // Consistent keys: equal to a stable sort.
    std::vector<std::pair<int, int>> keyed;
    for (int i = 0; i < 300; ++i) keyed.emplace_back(static_cast<int>(random() % 17), i);
    auto expected = keyed;
    std::stable_sort(expected.begin(), expected.end(), [](auto a, auto b) { return a.first < b.first; });
    stableSortWith(keyed, [](auto a, auto b) { return a.first < b.first; });
    EXPECT_EQ(keyed, expected);
}

} // namespace
} // namespace tomelet
