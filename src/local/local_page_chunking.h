// Cuts the final lines of a page into chunks of whole lines for local search:
// at most 750 characters each (a longer line stands alone), the next chunk
// repeating the last two lines of the one before, every chunk embedded.
#pragma once

#include "local/local_embedder.h"
#include "model/ocr_page.h"

#include <cstdint>
#include <vector>

namespace tomelet {

inline constexpr const char* kPageChunkingMethod = "line-aware-750-overlap2";
inline constexpr std::size_t kPageChunkMaximumCharacters = 750;

// Chunks of `lines` (headers, footers and margins included) in order; none
// for no lines. Lengths count user-perceived characters.
std::vector<PageChunk> makePageChunks(const std::vector<OCRLine>& lines, std::int64_t pageNumber,
                                      const LocalEmbedder& embedder);

} // namespace tomelet
