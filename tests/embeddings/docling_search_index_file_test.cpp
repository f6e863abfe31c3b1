/*
 * Tests that a search index turned into bytes, or written into a folder, comes back giving the
 * same answers as the index it was made from, and that bytes which don't fit are refused. Indexes
 * are built from test documents or from an OCR document put together here, then go through encode
 * and decode, or write and read. The digest given when storing must be given again when reading,
 * apart from readKept, which reports it instead. Refusal shows as an empty result, so each test
 * pairs its refusals with a read that must succeed. The later tests damage one thing at a time,
 * first in the bytes and then in the arrays that fromStored takes.
 */
#include "embeddings/docling_search_index_file.h"

#include "embeddings/binary_record.h"
#include "embeddings/docling_document_cache.h"

#include "platform/core/files.h"
#include "platform/core/text.h"
#include "resealed_damage.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>

#include <sys/stat.h>

namespace tomelet {
namespace {

namespace fs = std::filesystem;
// Sixty-four characters, the length of a SHA-256 in hex. It isn't the hash of any document used
// here: the tests only need the same value when storing and reading, and a different one where a
// mismatch is wanted.
const std::string kDigest(64, 'a');

// A document with OCR lines, character boxes and semantic chunks, and one of
// plain text elements.
DoclingLocalSearchIndex index(const std::string& name) {
    return DoclingLocalSearchIndex(files::readFile(testing::testDataPath(name)));
}

// What a reader reads of an index: every hit of each query in order, and the
// semantic search's ranking.
void expectSameAnswers(const DoclingLocalSearchIndex& a, const DoclingLocalSearchIndex& b,
                       const std::vector<std::string>& queries) {
    // Expectations rather than assertions, so one query that differs doesn't hide the results of
    // those after it; the trace says which query failed.
    for (const auto& q : queries) {
        SCOPED_TRACE(q);
        EXPECT_EQ(a.search(q, SearchScope::all).all(), b.search(q, SearchScope::all).all());
        EXPECT_EQ(a.search(q, SearchScope::body).all(), b.search(q, SearchScope::body).all());
        EXPECT_EQ(a.semanticSearch(q, SearchScope::all, 5), b.semanticSearch(q, SearchScope::all, 5));
    }
}

// OCR lines as an import stores them: character boxes, a vertical line, a
// phrase over a page break.
std::string ocrDocument() {
    using Json = nlohmann::json;
    // For a horizontal line y is the lower edge, for a vertical one the upper edge, since its
    // characters run downwards to smaller y. The six characters of 研究が進む町 at y 0.9 give a line box
    // from 0.72 with height 0.18, ending at 0.9 again.
    auto line = [](const std::string& text, double x, double y, bool vertical) {
        Json characters = Json::array();
        // One box goes to each grapheme, not each byte: 海辺の町の暮らし has 8 graphemes but 24 bytes in
        // UTF-8, and counting bytes would make the line three times as wide.
        const auto n = text::graphemes(text).size();
        for (std::size_t i = 0; i < n; ++i) {
            const double d = static_cast<double>(i);
            // Vertical boxes are 0.06 high but step by 0.03, so neighbours overlap: from y 0.9 the
            // first covers 0.87 to 0.93 and the second 0.84 to 0.90. Horizontal boxes sit side by
            // side.
            characters.push_back(vertical ? Json{{"x", x}, {"y", y - 0.03 * (d + 1)}, {"width", 0.03}, {"height", 0.06}}
                                          : Json{{"x", x + 0.03 * d}, {"y", y}, {"width", 0.03}, {"height", 0.03}});
        }
        Json l{{"text", text}, {"x", x}, {"y", y - (vertical ? 0.03 * static_cast<double>(n) : 0)},
               {"width", vertical ? 0.03 : 0.03 * static_cast<double>(n)}, {"height", vertical ? 0.03 * static_cast<double>(n) : 0.03},
               {"characters", characters}};
        // Set for vertical lines only; a horizontal line goes without the key.
        if (vertical) l["writingMode"] = "vertical";
        return l;
    };
    Json pages = Json::object();
    for (int p = 1; p <= 2; ++p) pages[std::to_string(p)] = {{"size", {{"width", 600}, {"height", 800}}}, {"page_no", p}};
    // The order of the lines matters. Page 1 ends with の and page 2 begins with 研究, so the query
    // の研究 used below occurs only across the page break. Moving either line would take that case
    // away.
    const Json ocr = Json::array(
        {Json{{"pageNumber", 1}, {"lines", {line("海辺の町の暮らし", 0.1, 0.5, false), line("第３章 ＡＢＣ川の", 0.1, 0.4, false)}}},
         Json{{"pageNumber", 2}, {"lines", {line("研究が進む町", 0.8, 0.9, true), line("海辺の町", 0.1, 0.3, false)}}}});
    // The doubled braces make JSON objects: {{"apple_ocr_pages", ocr}} is an object with one key,
    // while a single pair of braces would give an array of two elements.
    const Json document{{"schema_name", "DoclingDocument"},
                        {"pages", pages},
                        {"body", {{"meta", {{"tomelet__enrichment", {{"apple_ocr_pages", ocr}}}}}}}};
    return document.dump();
}

// The OCR document's index, its lines' boxes read from the document's bytes.
DoclingLocalSearchIndex ocrIndex() {
    // Static, so the JSON is built once and the bytes outlive every index returned from here,
    // which may still need them when boxes are asked for.
    static const DoclingDocumentBytes document(ocrDocument());
    return DoclingLocalSearchIndex(DoclingLocalSearchIndex::SharedDocument{document});
}

TEST(DoclingSearchIndexFile, ReadsBackTheIndexItWasWrittenFrom) {
    struct Case {
        std::string document;
        std::vector<std::string> queries;
    };
    // The two indexes are compared with each other, not with known answers, so a query that finds
    // nothing passes if both find nothing. 存在しない語句 is such a query for the OCR text. ＡＢＣ川 and abc川
    // ask for the same word in full-width and in plain lower-case letters.
    const std::vector<Case> cases = {
        {"reader/multi-page-chunks.json", {"word processor", "the", "history of word processing software", "zzzq"}},
        {"docling/multi_page.json", {"word", "e", "Microsoft Word", "nowhere to be found"}},
        {"docling/2305.03393v1-pg9.json", {"table", "TEDS", "1"}},
        {"", {"海辺の町", "の", "ＡＢＣ川", "abc川", "の研究", "進む町", "町の暮", "存在しない語句"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        // A case without a file name takes the OCR document, here from its JSON text and not
        // through shared document bytes as in ocrIndex().
        const auto built = c.document.empty() ? DoclingLocalSearchIndex(ocrDocument()) : index(c.document);
        // Two empty indexes would agree on every query and the comparison would show nothing.
        ASSERT_FALSE(built.items().empty());
        const auto back = DoclingSearchIndexFile::decode(DoclingSearchIndexFile::encode(kDigest, built), kDigest);
        ASSERT_TRUE(back);
        ASSERT_EQ(back->items().size(), built.items().size());
        EXPECT_EQ(back->semanticEntries().size(), built.semanticEntries().size());
        expectSameAnswers(built, *back, c.queries);
    }
}

TEST(DoclingSearchIndexFile, BytesOfAnotherDocumentOrDamagedReadAsNothing) {
    const auto bytes = DoclingSearchIndexFile::encode(kDigest, ocrIndex());
    const auto firstLine = bytes.find('\n');
    ASSERT_NE(firstLine, std::string::npos);
    // What lies between the first line and the closing 16 bytes. With the newline at 30 and 1000
    // bytes in all, it starts at 31 and is 1000 - 30 - 1 - 16 = 953 bytes long.
    const std::string body = bytes.substr(firstLine + 1, bytes.size() - firstLine - 1 - 16);
    // The untouched bytes must read, or the refusals below could all come from some other cause.
    ASSERT_TRUE(DoclingSearchIndexFile::decode(bytes, kDigest));
    // Flipping one bit always gives a different byte and keeps the length, so these cases differ
    // from the cut ones. In a file of 1000 bytes the last of them changes byte 981, the third from
    // the end of the body, just ahead of the closing 16.
    auto flipped = [&](std::size_t at) {
        auto copy = bytes;
        copy[at] = static_cast<char>(copy[at] ^ 0x20);
        return copy;
    };
    struct Case {
        const char* what;
        std::string bytes;
        std::string digest;
    };
    // Each case departs from the good bytes in its own way. The one in the earlier layout keeps
    // the body and is sealed afresh, so the name it is sealed under is what must get it refused.
    const std::vector<Case> cases = {
        {"another document's digest", bytes, std::string(64, 'b')},
        {"cut short", bytes.substr(0, bytes.size() / 2), kDigest},
        {"cut by its last byte", bytes.substr(0, bytes.size() - 1), kDigest},
        {"a byte changed in the middle", flipped(bytes.size() / 2), kDigest},
        {"a byte changed in the first line", flipped(3), kDigest},
        // The character boxes, read only for the hits built, are sealed too.
        {"a byte changed among the last boxes", flipped(bytes.size() - 16 - 3), kDigest},
        {"the same items in the layout before", binary::seal("tomelet reader search index 2", body), kDigest},
        {"empty", "", kDigest},
        {"another file", "{\"schema_name\": \"DoclingDocument\"}", kDigest},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(DoclingSearchIndexFile::decode(c.bytes, c.digest));
    }
}

// The seal guards against damage, not against a writer: an index changed
// and sealed again (by a faulty version, or by hand) must still read as
// nothing or as an index whose searches, hits and boxes stay inside what it
// holds, whatever byte was changed.
TEST(DoclingSearchIndexFile, AnIndexChangedAndSealedAgainNeverReadsOutsideItsBytes) {
    const auto bytes = DoclingSearchIndexFile::encode(kDigest, ocrIndex());
    std::size_t read = 0;
    // Being refused is a good outcome for a changed file, so the callback just returns. If the
    // file does read, everything an index offers is run on it.
    testing::forEachResealedChange(bytes, [&](const std::string& file, std::size_t at) {
        const auto back = DoclingSearchIndexFile::decode(file, kDigest);
        if (!back) return;
        ++read;
        // The boxes themselves can't be checked, as the changed byte may belong to one of them.
        // The call is made so that a read out of bounds has the chance to show, as a crash or
        // under a sanitizer.
        for (std::size_t i = 0; i < back->items().size(); ++i) (void)back->characterRects(i);
        for (const std::string q : {"海辺の町", "の", "abc川", "進む町"}) {
            for (const auto& hit : back->search(q, SearchScope::all).all())
                EXPECT_FALSE(hit.fragments.empty()) << at;
            (void)back->search(q, SearchScope::body).all();
            (void)back->semanticSearch(q, SearchScope::all, 5);
        }
    });
    // Without at least one changed file that still reads, the searches above would never have run
    // and the test would pass without testing them.
    EXPECT_GT(read, 0u);
    // A changed byte may leave a usable index, but a shortened file must be refused at every
    // length tried, even with a new seal.
    testing::forEachResealedCut(bytes, [&](const std::string& file, std::size_t size) {
        EXPECT_FALSE(DoclingSearchIndexFile::decode(file, kDigest)) << size;
    });
}

// A file of the layout before the text index was kept with the items, as
// that version wrote it for docling/multi_page.json: read as nothing, and
// written over with one that reads.
TEST(DoclingSearchIndexFile, AFileOfThePreviousLayoutReadsAsNothingAndIsReplaced) {
    const files::WorkFolder work("search-index-file-layout");
    const fs::path folder = work.path() / "book-folder";
    // Made by hand because the old file is placed before DoclingSearchIndexFile::write is first
    // called.
    files::createDirectories(folder);
    files::writeFileAtomically(folder / DoclingSearchIndexFile::kFileName,
                               files::readFile(testing::testDataPath("reader/multi-page-layout-1.index")));
    EXPECT_FALSE(DoclingSearchIndexFile::read(folder, kDigest));
    DoclingSearchIndexFile::write(folder, kDigest, index("docling/multi_page.json"));
    const auto read = DoclingSearchIndexFile::read(folder, kDigest);
    ASSERT_TRUE(read);
    expectSameAnswers(index("docling/multi_page.json"), *read, {"word", "Microsoft Word"});
}

// The kept text index is read as it stands, not built again, so arrays that
// don't fit the items (a file damaged and sealed again, or written by a
// faulty version) must read as nothing rather than index past the items.
TEST(DoclingSearchIndexFile, AKeptTextIndexThatDoesNotFitItsItemsReadsAsNothing) {
    const auto built = index("reader/multi-page-chunks.json");
    using Stored = DoclingLocalSearchIndex::StoredTextIndex;
    struct Case {
        const char* what;
        std::function<void(Stored&)> damage;
    };
    // Each change breaks one rule the arrays keep among themselves. Several go just one step too
    // far, where an off-by-one check would fail: with 50 characters the valid ids are 0 to 49, and
    // the case writes 50. The first two slots of unitSources are an item and a character within
    // it, so each gets its own case.
    const std::vector<Case> cases = {
        {"a position's item past the items", [](Stored& s) { s.unitSources[0] = 1u << 30; }},
        {"a position's character past its item's", [](Stored& s) { s.unitSources[1] = 1u << 30; }},
        {"a position without its source", [](Stored& s) { s.unitSources.pop_back(); }},
        {"a position without its rectangle class", [](Stored& s) { s.rectClasses.pop_back(); }},
        {"an id without a character", [](Stored& s) { s.text.text[0] = static_cast<std::uint32_t>(s.text.characters.size()); }},
        {"a character twice", [](Stored& s) { s.text.characters.back() = s.text.characters.front(); }},
        {"segments out of order", [](Stored& s) { std::swap(s.text.segmentBounds.front(), s.text.segmentBounds.back()); }},
        {"the last segment short of the text", [](Stored& s) { s.text.segmentBounds.back() -= 1; }},
        {"a role past the last", [](Stored& s) { s.roleRanges[0] = 99; }},
        {"role ranges short of the text", [](Stored& s) { s.roleRanges.back() -= 1; }},
        {"a character end past its item's text", [](Stored& s) { s.characterEnds.back() += 1; }},
        {"character ends of one item too few", [](Stored& s) { s.characterEndsStart.pop_back(); }},
        {"a repeat mark that isn't one", [](Stored& s) { s.itemClassesRepeat[0] = 2; }},
    };
    // The same parts undamaged must be accepted, which ties each refusal below to its own change.
    ASSERT_TRUE(DoclingLocalSearchIndex::fromStored(built.items(), built.semanticEntries(), built.storedTextIndex()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new copy for each case, so that damage doesn't pile up from one to the next.
        auto stored = built.storedTextIndex();
        c.damage(stored);
        EXPECT_FALSE(DoclingLocalSearchIndex::fromStored(built.items(), built.semanticEntries(), std::move(stored)));
    }
    auto entries = built.semanticEntries();
    ASSERT_FALSE(entries.empty());
    // Semantic entries point to items by index, and the number of items is the first index past
    // the end. The text index is left whole here, so the entry alone must cause the refusal.
    entries[0].itemIndices.push_back(built.items().size());
    EXPECT_FALSE(DoclingLocalSearchIndex::fromStored(built.items(), entries, built.storedTextIndex()));
}

TEST(DoclingSearchIndexFile, IsWrittenPrivatelyAndReplacedWhole) {
    const files::WorkFolder work("search-index-file-test");
    const fs::path folder = work.path() / "book-folder";
    EXPECT_FALSE(DoclingSearchIndexFile::read(folder, kDigest));  // nothing there yet
    // The folder doesn't exist yet, so this call has to create it as well as the file; both modes
    // are checked below.
    DoclingSearchIndexFile::write(folder, kDigest, index("docling/multi_page.json"));
    struct stat file {}, directory {};
    ASSERT_EQ(::stat((folder / DoclingSearchIndexFile::kFileName).c_str(), &file), 0);
    ASSERT_EQ(::stat(folder.c_str(), &directory), 0);
    // The mask keeps the permission bits and drops the file type that st_mode also carries:
    // 0100600 becomes 0600.
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    EXPECT_EQ(directory.st_mode & 0777, 0700u);
    ASSERT_TRUE(DoclingSearchIndexFile::read(folder, kDigest));

    const std::string other(64, 'c');
    // The folder holds one index at a time: after this write the first digest no longer reads,
    // although its index was good a moment ago.
    DoclingSearchIndexFile::write(folder, other, index("reader/multi-page-chunks.json"));
    EXPECT_FALSE(DoclingSearchIndexFile::read(folder, kDigest));
    const auto read = DoclingSearchIndexFile::read(folder, other);
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->semanticEntries().empty());
    // Read before the digest is known: the index with the digest it names.
    const auto kept = DoclingSearchIndexFile::readKept(folder);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->documentSha256, other);
    EXPECT_EQ(kept->index->items().size(), read->items().size());
    // readKept has no digest to compare with, so it must refuse such contents from the bytes
    // alone.
    files::writeFileAtomically(folder / DoclingSearchIndexFile::kFileName, "damaged");
    EXPECT_FALSE(DoclingSearchIndexFile::readKept(folder));
}

} // namespace
} // namespace tomelet
