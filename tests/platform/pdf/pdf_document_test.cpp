#include "platform/pdf/pdf_document.h"
#include "platform/pdf/invisible_text_layer.h"
#include "platform/pdf/pdf_file_text.h"

#include "platform/core/files.h"
#include "platform/core/text.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <limits>
#include <cmath>
#include <cstdio>
#include <tuple>

namespace tomelet::pdf {
namespace {

std::filesystem::path fixture(const std::string& name) { return testing::testDataPath("fixtures/" + name); }

PdfOpenError::Reason openFailure(const std::filesystem::path& path, std::optional<std::string> password = {}) {
    try {
        Document::open(path, password);
    } catch (const PdfOpenError& e) {
        EXPECT_FALSE(e.description().empty());
        return e.reason();
    }
    ADD_FAILURE() << path << " opened";
    return PdfOpenError::Reason::missing;
}

TEST(PdfDocumentTest, OpenErrorsAreClear) {
    EXPECT_EQ(openFailure(fixture("no-such.pdf")), PdfOpenError::Reason::missing);
    EXPECT_EQ(openFailure(fixture("not-a.pdf")), PdfOpenError::Reason::damaged);
    EXPECT_EQ(openFailure(fixture("corrupt.pdf")), PdfOpenError::Reason::damaged);
    EXPECT_EQ(openFailure(fixture("encrypted.pdf")), PdfOpenError::Reason::passwordRequired);
    EXPECT_EQ(openFailure(fixture("encrypted.pdf"), std::string("wrong")), PdfOpenError::Reason::passwordRequired);
    EXPECT_THROW(Document::openBytes("%PDF-1.4\nnothing else"), PdfOpenError);

    for (const std::string password : {"secret", "owner-secret"}) {
        auto doc = Document::open(fixture("encrypted.pdf"), password);
        EXPECT_EQ(doc->pageCount(), 1);
        EXPECT_TRUE(doc->isEncrypted());
        EXPECT_FALSE(doc->pageText(0).empty()) << password;
    }
}

TEST(PdfDocumentTest, PagesLabelsTextAndOutline) {
    auto doc = Document::openBytes(files::readFile(fixture("text-book-ja.pdf")));
    ASSERT_EQ(doc->pageCount(), 8);
    std::vector<std::string> labels;
    for (int i = 0; i < doc->pageCount(); ++i) labels.push_back(doc->pageInfo(i)->label);
    EXPECT_EQ(labels, (std::vector<std::string>{"i", "ii", "1", "2", "3", "4", "5", "6"}));
    auto info = doc->pageInfo(2);
    EXPECT_NEAR(info->mediaBox.width, 420, 0.5);
    EXPECT_NEAR(info->mediaBox.height, 595, 0.5);
    EXPECT_EQ(info->rotation, 0);
    EXPECT_FALSE(doc->pageInfo(8));
    EXPECT_FALSE(doc->pageInfo(-1));
    EXPECT_TRUE(doc->outline().empty());

    // The chapter heading "第1章" comes with one box per character, left to right.
    auto words = doc->pageText(2);
    const TextWord* heading = nullptr;
    for (const auto& w : words) {
        if (w.text == "第1章") heading = &w;
    }
    ASSERT_NE(heading, nullptr);
    ASSERT_EQ(heading->characterBoxes.size(), 3u);
    EXPECT_LT(heading->characterBoxes[0].x, heading->characterBoxes[1].x);
    EXPECT_LT(heading->characterBoxes[1].x, heading->characterBoxes[2].x);
    EXPECT_TRUE(heading->spaceAfter);
    for (const auto& box : heading->characterBoxes) {
        EXPECT_GE(box.x + 0.01, heading->box.x);
        EXPECT_LE(box.x + box.width, heading->box.x + heading->box.width + 0.01);
    }
}

TEST(PdfDocumentTest, BookmarksLeadToTheirPagesAndTheDocumentInformationNamesTheBook) {
    // A guide typeset with upLaTeX and hyperref; expected.json holds its
    // bookmarks as the typesetting wrote them.
    const auto folder = testing::testDataPath("realworld/guide-bookmarks");
    auto doc = Document::open(folder / "guide-bookmarks.pdf");
    const auto expected = nlohmann::json::parse(files::readFile(folder / "expected.json"));
    std::vector<std::tuple<std::string, int, int>> read, written;
    auto walk = [&](auto& self, const std::vector<OutlineItem>& items, int level) -> void {
        for (const auto& item : items) {
            read.emplace_back(item.title, level, item.pageIndex + 1);
            self(self, item.children, level + 1);
        }
    };
    walk(walk, doc->outline(), 1);
    for (const auto& entry : expected["outline"]) written.emplace_back(entry["title"], entry["level"], entry["page"]);
    EXPECT_EQ(read, written);
    const auto information = doc->information();
    EXPECT_EQ(information.title, expected["title"].get<std::string>());
    EXPECT_EQ(information.author, expected["author"].get<std::string>());

    // A file without bookmarks or information has neither.
    auto plain = Document::open(fixture("text-book-ja.pdf"));
    EXPECT_TRUE(plain->outline().empty());
    EXPECT_FALSE(Document::open(fixture("page-sizes.pdf"))->information().author);
}

// A two-page PDF whose bookmarks lead to their pages the two ways files
// write it: an explicit /Dest, and a GoTo action whose destination is a
// dictionary holding /D (as named destinations often are).
std::string twoBookmarkPDF() {
    const std::vector<std::string> objects{
        "<< /Type /Catalog /Pages 2 0 R /Outlines 5 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>",
        "<< /Type /Outlines /First 6 0 R /Last 8 0 R /Count 2 >>",
        "<< /Title (One) /Parent 5 0 R /Next 8 0 R /Dest [3 0 R /Fit] >>",
        "<< /D [4 0 R /XYZ 0 200 null] >>",
        "<< /Title (Two) /Parent 5 0 R /Prev 6 0 R /A << /S /GoTo /D 7 0 R >> >>",
    };
    std::string out = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t n = 0; n < objects.size(); ++n) {
        offsets.push_back(out.size());
        out += std::to_string(n + 1) + " 0 obj\n" + objects[n] + "\nendobj\n";
    }
    const auto xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (auto offset : offsets) {
        char entry[32];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
        out += entry;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}

TEST(PdfDocumentTest, ABookmarkLeadsToItsPageThroughADestinationDictionary) {
    auto doc = Document::openBytes(twoBookmarkPDF());
    const auto outline = doc->outline();
    ASSERT_EQ(outline.size(), 2u);
    EXPECT_EQ(outline[0].title, "One");
    EXPECT_EQ(outline[0].pageIndex, 0);
    EXPECT_EQ(outline[1].title, "Two");
    EXPECT_EQ(outline[1].pageIndex, 1);
    EXPECT_FALSE(doc->information().title);
}

// An outline 5,000 entries deep, each the only child of the one before:
// read to kMaximumOutlineDepth levels without a walk that recurses once a
// level (the document script's library died on one 100,000 deep), each
// entry still leading to its page, and said to be cut.
TEST(PdfDocumentTest, AnOutlineDeeperThanItsBoundIsCutThere) {
    constexpr int depth = 5000;
    std::vector<std::string> objects{
        "<< /Type /Catalog /Pages 2 0 R /Outlines 4 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>",
        "<< /Type /Outlines /First 5 0 R /Last 5 0 R /Count 1 >>",
    };
    for (int k = 0; k < depth; ++k) {
        const int n = 5 + k;
        std::string entry = "<< /Title (Level " + std::to_string(k + 1) + ") /Parent " + std::to_string(k ? n - 1 : 4) +
                            " 0 R /Dest [3 0 R /Fit]";
        if (k + 1 < depth) entry += " /First " + std::to_string(n + 1) + " 0 R /Last " + std::to_string(n + 1) + " 0 R /Count 1";
        objects.push_back(entry + " >>");
    }
    auto doc = Document::openBytes(pdfFromObjects(objects));
    ASSERT_TRUE(doc);
    EXPECT_TRUE(doc->outlineWasCut());
    auto items = doc->outline();
    int levels = 0;
    for (const std::vector<OutlineItem>* level = &items; !level->empty(); level = &level->front().children) {
        ++levels;
        EXPECT_EQ(level->front().title, "Level " + std::to_string(levels));
        EXPECT_EQ(level->front().pageIndex, 0);
    }
    EXPECT_EQ(levels, kMaximumOutlineDepth);
    EXPECT_FALSE(Document::openBytes(twoBookmarkPDF())->outlineWasCut());
}

std::string joinedText(const std::vector<TextWord>& words) {
    std::string text;
    for (const auto& word : words) {
        EXPECT_EQ(text::toUTF32(word.text).size(), word.characterBoxes.size()) << word.text;
        text += word.text;
    }
    return text;
}

TEST(PdfDocumentTest, TextHoldsNoControlCharactersNorVerticalForms) {
    // Picture-mode circles of a TeX document are glyphs of a symbol font without a character
    // map: their codes lie among the C0 controls.
    auto marks = Document::open(testing::testDataPath("realworld/symbol-marks/symbol-marks.pdf"));
    const auto text = joinedText(marks->pageText(0));
    EXPECT_NE(text.find("usepackage"), std::string::npos);
    for (char32_t c : text::toUTF32(text)) EXPECT_FALSE(c < 0x20 || c == 0x7F) << static_cast<int>(c);

    // The vertical novel's title page: its vertical font maps the brackets to ︵︶.
    auto novel = Document::open(testing::testDataPath("realworld/novel-tate/novel-tate.pdf"));
    const auto title = joinedText(novel->pageText(0));
    EXPECT_NE(title.find("草枕（抄）"), std::string::npos) << title;
    EXPECT_EQ(title.find("︵"), std::string::npos) << title;

    // A browser's subsets map 示 to ⽰, 長 to ⻑ and a vertical 「 to ﹁: the words hold what the
    // page shows, as the stored document does.
    auto printed = Document::open(fixture("compatibility-forms-ja.pdf"));
    const auto horizontal = joinedText(printed->pageText(0));
    EXPECT_NE(horizontal.find("設定画面の表示"), std::string::npos) << horizontal;
    EXPECT_NE(horizontal.find("長い文書"), std::string::npos) << horizontal;
    EXPECT_NE(horizontal.find("色は黄、青、黒"), std::string::npos) << horizontal;
    EXPECT_NE(horizontal.find("ＡＢＣ－１２３、製造は㈱川辺、手順は①から③"), std::string::npos) << horizontal;
    const auto vertical = joinedText(printed->pageText(1));
    for (const auto& text : {horizontal, vertical}) {
        for (char32_t c : text::toUTF32(text)) {
            EXPECT_FALSE((c >= 0x2E80 && c <= 0x2FDF) || (c >= 0xFE10 && c <= 0xFE19) || (c >= 0xFE30 && c <= 0xFE44) ||
                         (c >= 0xF900 && c <= 0xFAFF))
                << static_cast<int>(c);
        }
    }
    EXPECT_NE(vertical.find("「"), std::string::npos) << vertical;
}

// An invisible layer's column is set down the page, turned a quarter
// clockwise: its text comes back as one vertical word, its characters from
// the top down inside the column; an upright run beside it stays horizontal.
TEST(PdfDocumentTest, TextTurnedDownThePageIsAVerticalWord) {
    InvisibleTextDocument layered(files::readFile(fixture("scanned-vertical-ja.pdf")));
    const auto page = layered.shownPageBox(0);
    InvisibleTextRun column{"縦に読む列", page.width - 60, page.height - 100, 20, 1};
    column.vertical = true;
    layered.addLayer(0, {column, InvisibleTextRun{"横の行", 40, page.height - 40, 10, 1}});
    auto document = Document::openBytes(layered.write());
    TextWord down, across;
    for (const auto& word : document->pageText(0)) {
        if (word.text == "縦に読む列") down = word;
        if (word.text == "横の行") across = word;
    }
    ASSERT_EQ(down.characterBoxes.size(), 5u) << joinedText(document->pageText(0));
    EXPECT_TRUE(down.vertical);
    EXPECT_FALSE(across.vertical);
    EXPECT_EQ(across.characterBoxes.size(), 3u);
    for (std::size_t i = 0; i < down.characterBoxes.size(); ++i) {
        const auto& box = down.characterBoxes[i];
        EXPECT_NEAR(box.x, page.width - 60 - 0.12 * 20, 0.5) << i;
        EXPECT_NEAR(box.width, 20, 0.5) << i;
        EXPECT_NEAR(box.y, 100 + 20.0 * static_cast<double>(i), 0.5) << i;
    }
}

TEST(PdfDocumentTest, RenderingGivesExactSizesAndRefusesHugeBitmaps) {
    auto doc = Document::open(fixture("page-sizes.pdf"));
    ASSERT_EQ(doc->pageCount(), 5);
    auto a4 = doc->renderPage(0, 2200.0 / 842.0, BitmapFormat::rgba8, 40'000'000);
    ASSERT_TRUE(a4);
    EXPECT_EQ(a4->width, 1554);
    EXPECT_EQ(a4->height, 2200);
    EXPECT_EQ(a4->pixels.size(), 1554u * 2200u * 4u);
    // The black square at (50, 50)–(150, 150) points, bottom-left origin.
    const double s = 2200.0 / 842.0;
    const auto* dark = a4->row(2200 - static_cast<int>(100 * s)) + 4 * static_cast<int>(100 * s);
    EXPECT_LT(dark[0], 40);
    EXPECT_EQ(dark[3], 255);
    EXPECT_GT(a4->row(10)[40], 200);

    auto turned = doc->renderPage(4, 1.0, BitmapFormat::gray8, 40'000'000);
    ASSERT_TRUE(turned);
    EXPECT_EQ(turned->width, 842);
    EXPECT_EQ(turned->height, 595);
    EXPECT_EQ(doc->pageInfo(4)->rotation, 90);

    EXPECT_FALSE(doc->renderPage(0, 1.0, BitmapFormat::gray8, 1000));
    EXPECT_FALSE(doc->renderPage(0, std::nan(""), BitmapFormat::gray8, 40'000'000));
    EXPECT_FALSE(doc->renderPage(9, 1.0, BitmapFormat::gray8, 40'000'000));

    auto huge = Document::open(fixture("huge-mediabox.pdf"));
    EXPECT_FALSE(huge->renderPage(0, 150.0 / 72.0, BitmapFormat::rgba8, 40'000'000));
    auto small = huge->renderPage(0, 0.1, BitmapFormat::gray8, 40'000'000);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->width, 1440);
}

// A few bytes of image data declaring billions of pixels: the page is
// refused at once by every render, however it is asked for and however the
// image is reached (drawn again and again, through a pattern, inline, deep in
// forms); a declaration below the limit is drawn.
TEST(PdfDocumentTest, APageWhoseImagesDeclareTooManyPixelsIsNotDrawn) {
    struct Case {
        const char* fixture;
        int page;
        double declared;
        bool drawn;
    };
    const double inlineBomb = 200000.0 * 200000.0;
    const Case cases[] = {
        {"image-bomb-200k.pdf", 0, 200000.0 * 200000.0, false},
        {"image-bomb-800k.pdf", 0, 800000.0 * 800000.0, false},
        {"image-declared-16k.pdf", 0, 16000.0 * 16000.0, true},
        {"image-drawn-40-times.pdf", 0, 40 * 16000.0 * 16000.0, false},
        {"image-in-pattern-200k.pdf", 0, 200000.0 * 200000.0, false},
        {"image-inline-200k.pdf", 0, inlineBomb, false}, // in the page's content
        {"image-inline-200k.pdf", 1, inlineBomb, false}, // in a form's
        {"image-inline-200k.pdf", 2, inlineBomb, false}, // in a pattern's
        {"form-nesting.pdf", 0, 10 * 1000.0 * 1000.0, true},                // forms that draw each other
        {"form-nesting.pdf", 1, std::numeric_limits<double>::infinity(), false}, // 60 forms deep
        {"form-nesting.pdf", 2, 1e10 * 10 * 10, false},                     // 10 forms × 10 draws each
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " page " + std::to_string(c.page + 1));
        const auto started = std::chrono::steady_clock::now();
        auto doc = Document::open(fixture(c.fixture));
        EXPECT_EQ(doc->declaredImagePixels(c.page), c.declared);
        EXPECT_EQ(doc->renderPage(c.page, 150.0 / 72.0, BitmapFormat::gray8, 40'000'000).has_value(), c.drawn);
        EXPECT_EQ(doc->renderRegion(c.page, 1.0, 0, 0, 100, 100, BitmapFormat::rgba8, 40'000'000).has_value(),
                  c.drawn);
        EXPECT_EQ(doc->renderMediaBox(c.page, 200, 40'000'000).has_value(), c.drawn);
        // A hang would take minutes; the refusals take milliseconds.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    }
    EXPECT_EQ(Document::open(fixture("crop-box.pdf"))->declaredImagePixels(0), 0.0);
    // One form without resources of its own, drawn on two pages whose /Im0
    // differ: what it draws is told again for the second page's.
    auto inheriting = Document::open(fixture("form-inheriting-resources.pdf"));
    EXPECT_EQ(inheriting->declaredImagePixels(0), 10.0 * 10.0);
    EXPECT_EQ(inheriting->declaredImagePixels(1), 200000.0 * 200000.0);
    EXPECT_FALSE(inheriting->renderPage(1, 150.0 / 72.0, BitmapFormat::gray8, 40'000'000));
}

TEST(PdfDocumentTest, APageTreeThatLoopsIsTold) {
    EXPECT_TRUE(Document::open(fixture("page-tree-cycle.pdf"))->pageTreeHasLoop());
    EXPECT_TRUE(Document::open(fixture("page-count-bomb.pdf"))->pageTreeHasLoop());
    for (const char* sound : {"crop-box.pdf", "links.pdf", "text-book-ja.pdf"})
        EXPECT_FALSE(Document::open(fixture(sound))->pageTreeHasLoop()) << sound;
}

TEST(PdfDocumentTest, CropBoxIsWhatIsRenderedAndMeasured) {
    // A 600 x 800 pt crop box inside a 700 x 900 pt media box; a square 50-150 pt
    // from the crop box's top-left corner, ink left of the crop box.
    auto doc = Document::open(fixture("crop-box.pdf"));
    const auto info = doc->pageInfo(0);
    ASSERT_TRUE(info);
    EXPECT_NEAR(info->mediaBox.width, 700, 0.01);
    EXPECT_NEAR(info->cropBox.width, 600, 0.01);
    EXPECT_NEAR(info->cropBox.height, 800, 0.01);

    auto page = doc->renderPage(0, 0.5, BitmapFormat::gray8, 40'000'000);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->width, 300);
    EXPECT_EQ(page->height, 400);
    // The square covers 0.083-0.25 of the width and 0.0625-0.1875 of the
    // height; everything outside it (the left strip included) is blank.
    auto dark = [&](int x, int y) { return page->row(y)[x] < 100; };
    for (int y = 0; y < page->height; y += 2) {
        for (int x = 0; x < page->width; x += 2) {
            const bool inSquare = x > 26 && x < 74 && y > 26 && y < 74;
            const bool nearSquare = x >= 24 && x <= 76 && y >= 24 && y <= 76;
            const bool inWord = y > 180 && y < 205 && x > 148 && x < 212;
            if (inSquare) {
                ASSERT_TRUE(dark(x, y)) << x << "," << y;
            } else if (!nearSquare && !inWord) {
                ASSERT_FALSE(dark(x, y)) << x << "," << y;
            }
        }
    }

    // Text boxes are measured from the crop box's top-left corner too.
    const auto words = doc->pageText(0);
    ASSERT_EQ(words.size(), 1u);
    EXPECT_EQ(words[0].text, "CROPBOX");
    EXPECT_NEAR(words[0].box.x, 300, 1);
    EXPECT_NEAR(words[0].box.y + words[0].box.height, 400 + 7, 4); // the baseline plus the descent

    auto turned = doc->renderPage(1, 0.5, BitmapFormat::gray8, 40'000'000);
    ASSERT_TRUE(turned);
    EXPECT_EQ(turned->width, 400);
    EXPECT_EQ(turned->height, 300);
    // Turned clockwise, the square's corner is at the top right.
    EXPECT_LT(turned->row(50)[400 - 50], 100);
    EXPECT_GT(turned->row(300 - 50)[50], 200);
}

} // namespace
} // namespace tomelet::pdf
