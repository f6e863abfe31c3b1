#include "reader/reader_page_list_file.h"

#include "embeddings/binary_record.h"
#include "platform/core/files.h"
#include "resealed_damage.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace tomelet {
namespace {

const FileIdentity kFile{1, 2, 3, 4};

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
    // Empty text and otherwise default fields, to show that a line without content survives beside
    // the full one.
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

// Caption figures with every field set, and one with none.
std::vector<BookFigure> figures() {
    BookFigure full;
    full.id = "figure-1";
    full.pageNumber = 1;
    full.kind = "図";
    full.number = "1";
    full.title = "図1";
    full.caption = "図1　縦書きの行";
    full.crop = {0.1, 0.2, 0.3, 0.4};
    full.captionRect = NormalizedRect{0.1, 0.1, 0.3, 0.05};
    full.supplementaryTextRect = NormalizedRect{0.5, 0.5, 0.1, 0.1};
    full.doclingContentRect = NormalizedRect{0.2, 0.2, 0.2, 0.2};
    full.isCropReviewedByCodex = true;
    full.description = "説明";
    full.purpose = "目的";
    full.confidence = 0.5;
    full.provider = "provider";
    full.model = "model";
    full.reasoningEffort = "high";
    full.source = "detected";
    full.imageBookId = "book";
    full.imageSha256 = std::string(64, 'a');
    BookFigure bare;
    bare.pageNumber = 2;
    return {full, bare};
}

TEST(ReaderPageListFile, ReadsBackThePagesAndVersionOnlyForTheFileTheyCameFrom) {
    const auto bytes = ReaderPageListFile::encode("key", kFile, "version", pages(), figures());
    const auto back = ReaderPageListFile::decode(bytes, "key", kFile);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->wholePages(), pages());
    EXPECT_EQ(back->searchablePDFVersion, "version");
    EXPECT_EQ(back->captionFigures, figures());
    const auto none = ReaderPageListFile::decode(ReaderPageListFile::encode("key", kFile, "version", pages(), {}),
                                                 "key", kFile);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->captionFigures.empty());

    auto flipped = bytes;
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x04);
    struct Case {
        const char* what;
        std::string bytes;
        std::string key;
        FileIdentity file;
    };
    const std::vector<Case> cases = {
        {"another cache key", bytes, "other key", kFile},
        {"the page list saved again", bytes, "key", {1, 2, 3, 5}},
        {"a page list of another size", bytes, "key", {1, 2, 4, 4}},
        // Written in place, its size kept and its modification time set
        // back: only the change time tells.
        {"the page list written in place", bytes, "key", {1, 2, 3, 4, 1}},
        {"cut short", bytes.substr(0, bytes.size() - 10), "key", kFile},
        {"damaged", flipped, "key", kFile},
        {"empty", "", "key", kFile},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(ReaderPageListFile::decode(c.bytes, c.key, c.file));
    }

    // Kept under other caption rules (the revision after the key, the
    // file's identity and the version), sealed as whole: found again.
    const std::string kind = bytes.substr(0, bytes.find('\n'));
    const auto body = binary::unseal(bytes, kind);
    ASSERT_TRUE(body);
    std::string otherRules(*body);
    const std::size_t revisionAt = (8 + 3) + 4 * 8 + (8 + 7);
    otherRules[revisionAt] = static_cast<char>(otherRules[revisionAt] ^ 0x40);
    EXPECT_TRUE(ReaderPageListFile::decode(binary::seal(kind, *body), "key", kFile)) << "resealed as it was";
    EXPECT_FALSE(ReaderPageListFile::decode(binary::seal(kind, otherRules), "key", kFile));
}

// The seal guards against damage, not against a writer: a file changed and
// sealed again (by a faulty version, or by hand) must still read as nothing
// or as pages whose every view lies inside the file's bytes, whatever byte
// was changed: a count, a length, a table of where the pages' blocks begin.
TEST(ReaderPageListFile, AFileChangedAndSealedAgainNeverReadsOutsideItsBytes) {
    const auto bytes = ReaderPageListFile::encode("key", kFile, "version", pages(), figures());
    std::size_t read = 0;
    testing::forEachResealedChange(bytes, [&](const std::string& sealed, std::size_t at) {
        const auto back = ReaderPageListFile::decode(sealed, "key", kFile);
        if (!back) return;
        ++read;
        for (const auto block : back->characters) {
            ASSERT_GE(block.data(), sealed.data()) << at;
            ASSERT_LE(block.data() + block.size(), sealed.data() + sealed.size()) << at;
        }
        std::size_t characters = 0;
        for (const auto& page : back->wholePages())
            for (const auto& line : page.ocr.lines) characters += line.characters.size();
        EXPECT_LE(characters, sealed.size()) << at;
    });
    // Most changes fall in texts and numbers, which read as other values.
    EXPECT_GT(read, 0u);
    testing::forEachResealedCut(bytes, [&](const std::string& sealed, std::size_t size) {
        EXPECT_FALSE(ReaderPageListFile::decode(sealed, "key", kFile)) << size;
    });
}

// What the layouts before this one wrote for these pages, key and file:
// each reads as nothing, so the list is read from the stored pages and kept
// anew.
TEST(ReaderPageListFile, AFileOfThePreviousLayoutReadsAsNothing) {
    for (const char* layout : {"reader/pages-layout-1.list", "reader/pages-layout-2.list", "reader/pages-layout-3.list",
                               "reader/pages-layout-4.list"}) {
        SCOPED_TRACE(layout);
        const auto old = files::readFile(testing::testDataPath(layout));
        EXPECT_FALSE(ReaderPageListFile::decode(old, "key", kFile));
        EXPECT_NE(ReaderPageListFile::encode("key", kFile, "version", pages(), {}), old);
    }
}

} // namespace
} // namespace tomelet
