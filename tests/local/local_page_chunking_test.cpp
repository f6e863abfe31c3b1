/*
 * Checks how makePageChunks groups a page's OCR lines into chunks, covering line ranges, text
 * size, metadata and embedding. Each test builds lines with linesOfLengths and chunks them, and
 * most reduce the result to inclusive line ranges through ranges. Lengths are chosen so that whole
 * lines either fit under the chunk limit or overrun it.
 */
#include "local/local_page_chunking.h"

#include <gtest/gtest.h>

namespace tomelet {
namespace {

// Only text is filled in. Even positions get a one-byte letter and odd ones a three-byte
// character, so length 10 gives 20 bytes.
std::vector<OCRLine> linesOfLengths(const std::vector<std::size_t>& lengths) {
    std::vector<OCRLine> lines;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        OCRLine line;
        // Multi-byte characters: lengths count characters, not bytes.
        for (std::size_t k = 0; k < lengths[i]; ++k) line.text += (k % 2 ? "あ" : "a");
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::pair<std::int64_t, std::int64_t>> ranges(const std::vector<PageChunk>& chunks) {
    std::vector<std::pair<std::int64_t, std::int64_t>> r;
    for (const PageChunk& c : chunks) r.emplace_back(c.lineStart, c.lineEnd);
    return r;
}

using Ranges = std::vector<std::pair<std::int64_t, std::int64_t>>;

TEST(PageChunking, NoLinesNoChunks) { EXPECT_TRUE(makePageChunks({}, 1, LocalEmbedder()).empty()); }

TEST(PageChunking, OneShortLineIsOneChunkWithItsMetadataAndVector) {
    LocalEmbedder embedder;
    const auto chunks = makePageChunks(linesOfLengths({10}), 42, embedder);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(ranges(chunks), (Ranges{{0, 0}}));
    EXPECT_EQ(chunks[0].metadata, (std::map<std::string, std::string>{{"page", "42"}, {"chunking", "line-aware-750-overlap2"}}));
    EXPECT_EQ(chunks[0].embedding, embedder.vector(chunks[0].text));
}

TEST(PageChunking, TenLinesOfAHundredCharacters) {
    const auto chunks = makePageChunks(linesOfLengths(std::vector<std::size_t>(10, 100)), 1, LocalEmbedder());
    ASSERT_GE(chunks.size(), 2u);
    EXPECT_EQ(ranges(chunks).front(), (std::pair<std::int64_t, std::int64_t>{0, 6}));
    EXPECT_EQ(chunks[0].text.size(), 7 * 50 * (1 + 3) + 6u); // 706 characters, 350 of them three bytes
    EXPECT_EQ(chunks[1].lineStart, 5);
    EXPECT_EQ(chunks.back().lineEnd, 9);
}

TEST(PageChunking, OverlapRulesForLongLines) {
    // Lines of 300 characters: two per chunk, each next chunk one line later.
    EXPECT_EQ(ranges(makePageChunks(linesOfLengths({300, 300, 300, 300}), 1, LocalEmbedder())),
              (Ranges{{0, 1}, {1, 2}, {2, 3}}));
    // A line longer than the limit stands alone; the next chunk starts after it.
    const auto chunks = makePageChunks(linesOfLengths({10, 1000, 10, 10}), 1, LocalEmbedder());
    EXPECT_EQ(ranges(chunks), (Ranges{{0, 0}, {1, 1}, {2, 3}}));
    // All 1000 characters survive uncut, as 500 pairs of four bytes.
    EXPECT_EQ(chunks[1].text.size(), 500 * 4u);
}

} // namespace
} // namespace tomelet
