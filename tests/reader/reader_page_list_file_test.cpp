#include "reader/reader_page_list_file.h"

#include "platform/core/files.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace tomelet {
namespace {

const files::FileIdentity kFile{1, 2, 3, 4};

// Pages with every field set, so a field the file drops shows.
std::vector<ReaderPage> pages() {
    OCRLine vertical;
    vertical.text = "縦書きの行";
    vertical.confidence = 0.75;
    vertical.x = 0.1;
    vertical.y = 0.2;
    vertical.width = 0.05;
    vertical.height = 0.6;
    vertical.characters = {{"縦", 0.1, 0.7, 0.05, 0.1}, {"書", 0.1, 0.6, 0.05, 0.1}};
    vertical.role = OCRRegionRole::margin;
    vertical.writingMode = OCRWritingMode::vertical;
    vertical.geometrySource = OCRGeometrySource::pdfTextLayer;
    OCRLine bare;
    bare.text = "";
    ReaderPage first;
    first.id = 7;
    first.bookId = "book";
    first.pageNumber = 1;
    first.width = 1240;
    first.height = 1754;
    first.imageObject = "pages/1.png";
    first.text = "縦書きの行\n";
    first.ocr.lines = {vertical, bare};
    first.ocr.engine = "tesseract";
    ReaderPage second;
    second.pageNumber = 2;
    return {first, second};
}

TEST(ReaderPageListFile, ReadsBackThePagesAndVersionOnlyForTheFileTheyCameFrom) {
    const auto bytes = ReaderPageListFile::encode("key", kFile, "version", pages());
    const auto back = ReaderPageListFile::decode(bytes, "key", kFile);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->pages, pages());
    EXPECT_EQ(back->searchablePDFVersion, "version");

    auto flipped = bytes;
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x04);
    struct Case {
        const char* what;
        std::string bytes;
        std::string key;
        files::FileIdentity file;
    };
    const std::vector<Case> cases = {
        {"another cache key", bytes, "other key", kFile},
        {"the page list saved again", bytes, "key", {1, 2, 3, 5}},
        {"a page list of another size", bytes, "key", {1, 2, 4, 4}},
        {"cut short", bytes.substr(0, bytes.size() - 10), "key", kFile},
        {"damaged", flipped, "key", kFile},
        {"empty", "", "key", kFile},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(ReaderPageListFile::decode(c.bytes, c.key, c.file));
    }
}

// What the layout before this one wrote for these pages, key and file: it
// reads as nothing, so the list is read from the stored pages and kept anew.
TEST(ReaderPageListFile, AFileOfThePreviousLayoutReadsAsNothing) {
    const auto old = files::readFile(testing::testDataPath("reader/pages-layout-1.list"));
    EXPECT_FALSE(ReaderPageListFile::decode(old, "key", kFile));
    EXPECT_NE(ReaderPageListFile::encode("key", kFile, "version", pages()), old);
}

} // namespace
} // namespace tomelet
