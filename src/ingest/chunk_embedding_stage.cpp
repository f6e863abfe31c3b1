// The BGE-M3 embedding of every chunk of a book, in one call of the embedder.
#include "ingest/pdf_ingestor.h"

#include "diagnostics/processing_event_log.h"
#include "model/tomelet_error.h"
#include "platform/core/error.h"
#include "platform/core/localization.h"

#include <utility>

namespace tomelet {

namespace {

constexpr const char* kEmbeddingModel = "mlx-community/bge-m3-mlx-fp16";
constexpr std::int64_t kEmbeddingDimension = 1024;

} // namespace

LocalPageBatch PDFIngestor::embedChunks(std::vector<LocalPageAnalysisResult> pages,
                                        std::vector<LocalPageFailure> failures, const std::string& bookId,
                                        std::int64_t pageCount, const Progress& progress,
                                        std::stop_token stop) const {
    if (!chunkEmbedder_) return {std::move(pages), std::move(failures)};

    std::vector<std::string> texts;
    for (const auto& page : pages) {
        for (const auto& chunk : page.analysis.chunks) texts.push_back(chunk.text);
    }
    if (texts.empty()) return {std::move(pages), std::move(failures)};

    report(progress, PipelineProgressStage::pages, pageCount, pageCount,
           localized("本文をBGE-M3でベクトルにしています（初回はモデルを取得します）"));

    std::vector<EmbeddingVector> vectors;
    try {
        vectors = chunkEmbedder_->embed(texts, stop);
        // The embedder promises one vector per text; a short answer keeps the
        // local embeddings rather than leaving chunks without a vector.
        if (vectors.size() < texts.size()) throw TomeletError::invalidResponse();
    } catch (const CancellationError&) {
        // A cancelled import ends cancelled, not with the fallback.
        throw;
    } catch (...) {
        logProcessingEvent(*currentError(), TomeletLogLevel::warning, "ingest", "embedding.fallback",
                           "BGE-M3 chunk embedding failed; the previous embedding is kept", bookId, std::nullopt, {});
        return {std::move(pages), std::move(failures)};
    }

    std::size_t next = 0;
    for (auto& page : pages) {
        for (auto& chunk : page.analysis.chunks) chunk.embedding = std::move(vectors[next++]);
        page.analysis.embeddingModel = kEmbeddingModel;
        page.analysis.embeddingDimension = kEmbeddingDimension;
    }
    return {std::move(pages), std::move(failures)};
}

} // namespace tomelet
