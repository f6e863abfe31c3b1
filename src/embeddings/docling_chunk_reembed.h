// Gives a stored book sidecar vectors for its OCR chunks without processing
// it again: the saved enrichment's chunk texts are embedded, the vectors
// written back, the DoclingDocument rebuilt from the saved base document and
// the new enrichment, and the new document set uploaded in place of the
// current one. A book that already has them is left alone.
#pragma once

#include "embeddings/chunk_embedding.h"
#include "local/local_docling_processor.h"
#include "model/docling_rematerialization_api.h"
#include "model/processing_results.h"
#include "model/regeneration_progress.h"
#include "platform/core/clock.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace tomelet {

struct DoclingChunkReembedResult {
    std::int64_t pages = 0;        // entries of "apple_ocr_pages"
    std::int64_t chunks = 0;       // chunk texts embedded, or that would have been
    bool alreadyEmbedded = false;  // nothing was changed

    friend bool operator==(const DoclingChunkReembedResult&, const DoclingChunkReembedResult&) = default;
};

class DoclingChunkReembed {
public:
    static constexpr const char* kModelName = "mlx-community/bge-m3-mlx-fp16";
    static constexpr std::size_t kDimension = 1024;

    DoclingChunkReembed(std::shared_ptr<DoclingRematerializationAPI> api, std::shared_ptr<LocalDoclingProcessing> docling,
                        std::shared_ptr<const ChunkEmbedding> embedder,
                        std::shared_ptr<Clock> clock = Clock::shared());

    // Blocks until the new document set is uploaded (or the book is found
    // done). Every file it downloads or makes is gone when it returns or throws.
    DoclingChunkReembedResult run(const std::string& bookId, RegenerationProgress& progress) const;

private:
    std::shared_ptr<DoclingRematerializationAPI> api_;
    std::shared_ptr<LocalDoclingProcessing> docling_;
    std::shared_ptr<const ChunkEmbedding> embedder_;
    std::shared_ptr<Clock> clock_;
};

} // namespace tomelet
