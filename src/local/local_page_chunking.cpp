/*
 * Slides a window over the page's lines: lengths are measured once up front, the window grows
 * while the next line fits, then its text is joined, embedded and tagged before the window moves
 * on.
 */
#include "local/local_page_chunking.h"

#include "platform/core/text.h"

#include <algorithm>
#include <string>

namespace tomelet {

std::vector<PageChunk> makePageChunks(const std::vector<OCRLine>& lines, std::int64_t pageNumber,
                                      const LocalEmbedder& embedder) {
    std::vector<PageChunk> chunks;
    const std::size_t n = lines.size();
    std::vector<std::size_t> lengths(n);
    for (std::size_t i = 0; i < n; ++i) lengths[i] = text::graphemeCount(lines[i].text);

    std::size_t start = 0;
    while (start < n) {
        std::size_t end = start;
        std::size_t accumulated = 0;
        // A line joins while the joined text (line feeds included) stays
        // within the limit.
        while (end < n && accumulated + lengths[end] <= kPageChunkMaximumCharacters) {
            accumulated += lengths[end] + 1;
            ++end;
        }
        // A first line over the limit leaves the window empty; taking it whole keeps lineEnd valid
        // and the loop moving.
        if (end == start) end = start + 1;

        PageChunk chunk;
        for (std::size_t i = start; i < end; ++i) {
            if (i > start) chunk.text += '\n';
            chunk.text += lines[i].text;
        }
        chunk.lineStart = static_cast<std::int64_t>(start);
        chunk.lineEnd = static_cast<std::int64_t>(end - 1);
        chunk.embedding = embedder.vector(chunk.text);
        chunk.metadata = {{"page", std::to_string(pageNumber)}, {"chunking", kPageChunkingMethod}};
        chunks.push_back(std::move(chunk));
        // Stops before the step back, which would otherwise emit the last lines again.
        if (end == n) break;
        start = std::max(start + 1, end >= 2 ? end - 2 : 0);
    }
    return chunks;
}

} // namespace tomelet
