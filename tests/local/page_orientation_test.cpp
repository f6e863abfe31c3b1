// The cheap orientation check that lets the page worker leave the vertical
// engine out: drawn pages of known layout, and the scanned fixtures as the
// worker renders them.
#include "local/local_pdf_page_image_source.h"
#include "local/page_orientation.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <random>

namespace tomelet {
namespace {

pdf::Bitmap page(int width, int height, std::uint8_t paper = 255) {
    pdf::Bitmap b;
    b.width = width;
    b.height = height;
    b.format = pdf::BitmapFormat::gray8;
    b.bytesPerRow = static_cast<std::size_t>(width);
    b.pixels.assign(b.bytesPerRow * static_cast<std::size_t>(height), paper);
    return b;
}

void fill(pdf::Bitmap& b, int x, int y, int w, int h, std::uint8_t ink = 20) {
    for (int row = std::max(y, 0); row < std::min(y + h, b.height); ++row)
        for (int column = std::max(x, 0); column < std::min(x + w, b.width); ++column)
            b.pixels[static_cast<std::size_t>(row) * b.bytesPerRow + static_cast<std::size_t>(column)] = ink;
}

// Characters of `size` pixels on a grid (a little apart, as printed glyphs
// are), in `lines` lines of `perLine` characters, a line pitch of 1.7 sizes;
// vertical text turns the grid. The last line of each paragraph of four is short.
pdf::Bitmap printed(bool vertical, int lines, int perLine, int size = 30, int margin = 120) {
    const int pitch = size * 17 / 10;
    const int along = perLine * size;
    const int across = lines * pitch;
    pdf::Bitmap b = vertical ? page(across + 2 * margin, along + 2 * margin) : page(along + 2 * margin, across + 2 * margin);
    for (int line = 0; line < lines; ++line) {
        const int count = line % 4 == 3 ? perLine / 3 : perLine;
        for (int c = 0; c < count; ++c) {
            const int a = c * size + 2;
            const int l = line * pitch;
            if (vertical) {
                fill(b, b.width - margin - l - size, margin + a, size - 4, size - 4);
            } else {
                fill(b, margin + a, margin + l, size - 4, size - 4);
            }
        }
    }
    return b;
}

TEST(PageOrientation, DrawnPagesOfKnownLayout) {
    struct Case {
        const char* what;
        pdf::Bitmap image;
        bool plainlyHorizontal;
    };
    std::vector<Case> cases;
    cases.push_back({"horizontal lines", printed(false, 24, 30), true});
    cases.push_back({"vertical columns", printed(true, 20, 34), false});
    cases.push_back({"blank page", page(800, 1100), false});
    cases.push_back({"gray paper without ink", page(800, 1100, 200), false});
    {
        // Two columns of horizontal lines keep their empty rows.
        pdf::Bitmap twoColumns = printed(false, 24, 30);
        fill(twoColumns, twoColumns.width / 2 - 20, 0, 40, twoColumns.height, 255);
        cases.push_back({"two columns of horizontal lines", std::move(twoColumns), true});
    }
    {
        // A picture over most of the page fills the gaps between the lines.
        pdf::Bitmap withPicture = printed(false, 24, 30);
        fill(withPicture, 100, 100, withPicture.width - 200, withPicture.height * 2 / 3, 90);
        cases.push_back({"mostly a picture", std::move(withPicture), false});
    }
    {
        // Speckled paper: specks alone don't fill the rows between lines.
        pdf::Bitmap speckled = printed(false, 24, 30);
        std::mt19937 random(7);
        for (int i = 0; i < 400; ++i)
            fill(speckled, static_cast<int>(random() % speckled.width), static_cast<int>(random() % speckled.height), 2, 2);
        cases.push_back({"horizontal lines on speckled paper", std::move(speckled), true});
    }
    {
        // An RGBA render is read through its gray copy.
        const pdf::Bitmap gray = printed(false, 24, 30);
        pdf::Bitmap rgba;
        rgba.width = gray.width;
        rgba.height = gray.height;
        rgba.format = pdf::BitmapFormat::rgba8;
        rgba.bytesPerRow = static_cast<std::size_t>(gray.width) * 4;
        for (auto value : gray.pixels) rgba.pixels.insert(rgba.pixels.end(), {value, value, value, 255});
        cases.push_back({"horizontal lines in colour", std::move(rgba), true});
    }
    for (const auto& c : cases) {
        const auto profile = pageInkProfile(c.image);
        EXPECT_EQ(isPlainlyHorizontal(profile), c.plainlyHorizontal)
            << c.what << ": empty rows " << profile.emptyRowShare << ", empty columns " << profile.emptyColumnShare;
        EXPECT_EQ(isPlainlyHorizontalPage(c.image), c.plainlyHorizontal) << c.what;
    }
    EXPECT_FALSE(isPlainlyHorizontalPage(pdf::Bitmap{})) << "an empty image";
}

TEST(PageOrientation, TheRuleOnTheShares) {
    struct Case {
        double rows, columns;
        bool plainlyHorizontal;
    };
    for (const auto& c : {Case{0.20, 0.0999, true}, Case{0.20, 0.10, false}, Case{0.1999, 0.0, false},
                          Case{0.45, 0.05, true}, Case{0.05, 0.45, false}, Case{0, 0, false}}) {
        EXPECT_EQ(isPlainlyHorizontal(PageInkProfile{c.rows, c.columns}), c.plainlyHorizontal)
            << c.rows << " / " << c.columns;
    }
}

TEST(PageOrientation, ScannedFixturesAsTheWorkerRendersThem) {
    struct Case {
        const char* file;
        bool plainlyHorizontal;
    };
    for (const auto& c : {Case{"scanned-horizontal-ja.pdf", true}, Case{"scanned-two-column-ja.pdf", true},
                          Case{"scanned-vertical-ja.pdf", false}, Case{"vertical-ruby-ja.pdf", false}}) {
        auto document = pdf::Document::open(testing::testDataPath(std::string("fixtures/") + c.file));
        ASSERT_GT(document->pageCount(), 0) << c.file;
        for (int index = 0; index < document->pageCount(); ++index) {
            const auto image = renderPageImage(*document, index);
            ASSERT_TRUE(image) << c.file << " page " << index + 1;
            const auto profile = pageInkProfile(*image);
            EXPECT_EQ(isPlainlyHorizontal(profile), c.plainlyHorizontal)
                << c.file << " page " << index + 1 << ": empty rows " << profile.emptyRowShare << ", empty columns "
                << profile.emptyColumnShare;
        }
    }
}

// Which scanned pages have a body plainly set in columns, and that the body
// spans the columns but not the running head above them or the page number
// below.
TEST(PageOrientation, VerticalBodiesOfTheScannedFixtures) {
    struct Case {
        const char* file;
        int index;
        bool body;
    };
    for (const auto& c : {Case{"scanned-vertical-ja.pdf", 0, true}, Case{"scanned-vertical-ja.pdf", 3, true},
                          Case{"vertical-ruby-ja.pdf", 0, true}, Case{"scanned-book-ja.pdf", 2, true},
                          Case{"scanned-book-ja.pdf", 3, true},
                          // A title page in large type, a contents page, a figure page, a colophon.
                          Case{"scanned-book-ja.pdf", 0, false}, Case{"scanned-book-ja.pdf", 1, false},
                          Case{"scanned-book-ja.pdf", 5, false}, Case{"scanned-book-ja.pdf", 6, false},
                          Case{"scanned-horizontal-ja.pdf", 0, false}, Case{"scanned-two-column-ja.pdf", 0, false}}) {
        auto document = pdf::Document::open(testing::testDataPath(std::string("fixtures/") + c.file));
        const auto image = renderPageImage(*document, c.index);
        ASSERT_TRUE(image) << c.file;
        const auto body = plainlyVerticalBody(*image);
        EXPECT_EQ(body.has_value(), c.body) << c.file << " page " << c.index + 1;
        if (!body || std::string(c.file) != "scanned-vertical-ja.pdf") continue;
        // The running head's baseline stands at about 6 %, the page number's
        // at about 91 % of the height; the columns run between.
        EXPECT_GT(body->top, 0.08 * image->height) << c.index;
        EXPECT_LT(body->bottom, 0.9 * image->height) << c.index;
        EXPECT_GT(body->bottom - body->top, 0.6 * image->height) << c.index;
    }
}

// The columns hold a body when only specks lie outside them, widened a
// little for punctuation beside them; ink they leave out is text they missed.
TEST(PageOrientation, ColumnsHoldTheBodyOrLeaveInkOut) {
    pdf::Bitmap b = page(600, 800);
    std::vector<OCRLine> columns;
    for (int x = 100; x <= 500; x += 50) {
        fill(b, x, 150, 24, 500);
        OCRLine column;
        column.x = x / 600.0;
        column.y = 1 - 650 / 800.0;
        column.width = 24 / 600.0;
        column.height = 500 / 800.0;
        column.writingMode = OCRWritingMode::vertical;
        columns.push_back(column);
    }
    VerticalBody body;
    body.top = 150;
    body.bottom = 650;
    body.inkThreshold = 128;
    // A comma set beside its column, within a quarter of the column's width.
    fill(b, 125, 400, 5, 5);
    EXPECT_TRUE(columnsHoldBody(b, body, columns));
    EXPECT_FALSE(columnsHoldBody(b, body, {})) << "no columns hold nothing";
    std::vector<OCRLine> fewer(columns.begin(), columns.end() - 1);
    EXPECT_FALSE(columnsHoldBody(b, body, fewer)) << "a column left unread";
    OCRLine horizontal = columns.front();
    horizontal.writingMode = OCRWritingMode::horizontal;
    std::vector<OCRLine> oneHorizontal = columns;
    oneHorizontal.front() = horizontal;
    EXPECT_FALSE(columnsHoldBody(b, body, oneHorizontal)) << "only vertical lines count";
    // A short caption between two columns, far from either.
    fill(b, 132, 300, 10, 40);
    EXPECT_FALSE(columnsHoldBody(b, body, columns));
}

// The engine's box of a column can start below its head character's top or
// end above its foot: ink within a column's width past either end is the
// column's own; ink further past a column's end is a line it didn't read.
TEST(PageOrientation, ColumnsHoldTheCharactersTheirBoxesCut) {
    struct Case {
        const char* what;
        int boxTop, boxBottom; // the first column's box; its ink runs from 150 to inkBottom
        int inkBottom;
        int strayTop; // a short mark of 20 rows below the first column, none when 0
        bool holds;
    };
    for (const Case& c : {Case{"head character cut by the box", 170, 650, 650, 0, true},
                          Case{"foot character cut by the box", 150, 630, 650, 0, true},
                          Case{"both ends cut", 168, 632, 650, 0, true},
                          Case{"a mark two characters below a short column", 150, 450, 450, 500, false}}) {
        pdf::Bitmap b = page(600, 800);
        std::vector<OCRLine> columns;
        for (int x = 100; x <= 500; x += 50) {
            const bool first = x == 100;
            const int top = first ? c.boxTop : 150, bottom = first ? c.boxBottom : 650;
            fill(b, x, 150, 24, (first ? c.inkBottom : 650) - 150);
            OCRLine column;
            column.x = x / 600.0;
            column.y = 1 - bottom / 800.0;
            column.width = 24 / 600.0;
            column.height = (bottom - top) / 800.0;
            column.writingMode = OCRWritingMode::vertical;
            columns.push_back(column);
        }
        if (c.strayTop > 0) fill(b, 100, c.strayTop, 24, 20);
        VerticalBody body;
        body.top = 150;
        body.bottom = 650;
        body.inkThreshold = 128;
        EXPECT_EQ(columnsHoldBody(b, body, columns), c.holds) << c.what;
    }
}

} // namespace
} // namespace tomelet
