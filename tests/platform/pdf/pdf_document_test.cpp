#include "platform/pdf/pdf_document.h"

#include "platform/core/files.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>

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

} // namespace
} // namespace tomelet::pdf
