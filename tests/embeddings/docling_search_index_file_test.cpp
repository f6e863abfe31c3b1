#include "embeddings/docling_search_index_file.h"

#include "platform/core/files.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tomelet {
namespace {

namespace fs = std::filesystem;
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
    for (const auto& q : queries) {
        SCOPED_TRACE(q);
        EXPECT_EQ(a.search(q, SearchScope::all).all(), b.search(q, SearchScope::all).all());
        EXPECT_EQ(a.search(q, SearchScope::body).all(), b.search(q, SearchScope::body).all());
        EXPECT_EQ(a.semanticSearch(q, SearchScope::all, 5), b.semanticSearch(q, SearchScope::all, 5));
    }
}

TEST(DoclingSearchIndexFile, ReadsBackTheIndexItWasWrittenFrom) {
    struct Case {
        std::string document;
        std::vector<std::string> queries;
    };
    const std::vector<Case> cases = {
        {"reader/multi-page-chunks.json", {"word processor", "the", "history of word processing software", "zzzq"}},
        {"docling/multi_page.json", {"word", "e", "Microsoft Word", "nowhere to be found"}},
        {"docling/2305.03393v1-pg9.json", {"table", "TEDS", "1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        const auto built = index(c.document);
        ASSERT_FALSE(built.items().empty());
        const auto back = DoclingSearchIndexFile::decode(DoclingSearchIndexFile::encode(kDigest, built), kDigest);
        ASSERT_TRUE(back);
        ASSERT_EQ(back->items().size(), built.items().size());
        EXPECT_EQ(back->semanticEntries().size(), built.semanticEntries().size());
        expectSameAnswers(built, *back, c.queries);
    }
}

TEST(DoclingSearchIndexFile, BytesOfAnotherDocumentOrDamagedReadAsNothing) {
    const auto bytes = DoclingSearchIndexFile::encode(kDigest, index("reader/multi-page-chunks.json"));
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
    const std::vector<Case> cases = {
        {"another document's digest", bytes, std::string(64, 'b')},
        {"cut short", bytes.substr(0, bytes.size() / 2), kDigest},
        {"cut by its last byte", bytes.substr(0, bytes.size() - 1), kDigest},
        {"a byte changed in the middle", flipped(bytes.size() / 2), kDigest},
        {"a byte changed in the first line", flipped(3), kDigest},
        {"empty", "", kDigest},
        {"another file", "{\"schema_name\": \"DoclingDocument\"}", kDigest},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(DoclingSearchIndexFile::decode(c.bytes, c.digest));
    }
}

TEST(DoclingSearchIndexFile, IsWrittenPrivatelyAndReplacedWhole) {
    const files::WorkFolder work("search-index-file-test");
    const fs::path folder = work.path() / "book-folder";
    EXPECT_FALSE(DoclingSearchIndexFile::read(folder, kDigest));  // nothing there yet
    DoclingSearchIndexFile::write(folder, kDigest, index("docling/multi_page.json"));
    struct stat file {}, directory {};
    ASSERT_EQ(::stat((folder / DoclingSearchIndexFile::kFileName).c_str(), &file), 0);
    ASSERT_EQ(::stat(folder.c_str(), &directory), 0);
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    EXPECT_EQ(directory.st_mode & 0777, 0700u);
    ASSERT_TRUE(DoclingSearchIndexFile::read(folder, kDigest));

    const std::string other(64, 'c');
    DoclingSearchIndexFile::write(folder, other, index("reader/multi-page-chunks.json"));
    EXPECT_FALSE(DoclingSearchIndexFile::read(folder, kDigest));
    const auto read = DoclingSearchIndexFile::read(folder, other);
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->semanticEntries().empty());
}

} // namespace
} // namespace tomelet
