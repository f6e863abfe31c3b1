/*
 * Fetches a book's saved enrichment, embeds the text of each usable chunk in one call, and writes
 * the vectors back into the same JSON. The document is then rebuilt from the saved base and that
 * JSON, and uploaded. Two passes over the pages, one collecting texts and one placing vectors,
 * must visit the same chunks in the same order, since position alone ties a vector to its chunk.
 * Nothing is uploaded before the last step, so an earlier failure leaves the stored book as it
 * was.
 */
#include "embeddings/docling_chunk_reembed.h"

#include "embeddings/bge_m3_embedder.h"
#include "local/docling_enrichment_documents.h"
#include "model/json_codec.h"
#include "model/json_writer.h"
#include "model/tomelet_error.h"
#include "platform/core/files.h"
#include "platform/core/iso8601.h"
#include "platform/core/localization.h"

namespace tomelet {

namespace fs = std::filesystem;
using Json = json::Json;

namespace {

constexpr const char* kReading = "今のDoclingDocumentを読み込んでいます";
constexpr const char* kEmbedding = "%lld個のチャンクをBGE-M3でベクトルにしています（初回はモデルを取得します）";
constexpr const char* kRebuilding = "保存済みのbaseとenrichmentからDoclingDocumentを作り直しています";
constexpr const char* kSaving = "新しいDoclingDocumentを保存しています";

// Removes what it holds when the run leaves, whichever way it leaves.
struct Cleanup {
    std::vector<fs::path> paths;
    std::optional<LocalDoclingBundle> bundle;
    ~Cleanup() {
        if (bundle) bundle->removeTemporaryDirectories();
        for (const auto& path : paths) files::removeQuietly(path);
    }
};

// A page's chunk list when it is a list of objects.
Json* chunksOf(Json& page) {
    // Both passes of run() choose their chunks through this function, so a page skipped while
    // collecting texts is skipped again while placing vectors. One entry that isn't an object
    // rules out the page's whole list.
    auto found = page.find("chunks");
    if (found == page.end() || !found->is_array()) return nullptr;
    for (const auto& chunk : *found) {
        if (!chunk.is_object()) return nullptr;
    }
    return &*found;
}

} // namespace

DoclingChunkReembed::DoclingChunkReembed(std::shared_ptr<DoclingRematerializationAPI> api,
                                         std::shared_ptr<LocalDoclingProcessing> docling,
                                         std::shared_ptr<const ChunkEmbedding> embedder, std::shared_ptr<Clock> clock)
    : api_(std::move(api)), docling_(std::move(docling)), embedder_(std::move(embedder)), clock_(std::move(clock)) {}

DoclingChunkReembedResult DoclingChunkReembed::run(const std::string& bookId, RegenerationProgress& progress) const {
    progress.report(0, 0, localized(kReading));
    const BookDocumentManifest manifest = api_->fetchDoclingManifest(bookId, 180);
    // Declared ahead of the first download, so that an exception in any later step still removes
    // what has been registered by then.
    Cleanup cleanup;
    const fs::path enrichmentFile = api_->downloadDoclingArtifact(bookId, DoclingArtifactKind::enrichment);
    cleanup.paths.push_back(enrichmentFile);

    Json enrichment = json::parse(files::readFile(enrichmentFile));
    if (!enrichment.is_object()) throw TomeletError::invalidDoclingDocument();
    auto pagesFound = enrichment.find("apple_ocr_pages");
    if (pagesFound == enrichment.end() || !pagesFound->is_array()) throw TomeletError::invalidDoclingDocument();
    Json& pages = *pagesFound;
    // Checked for all pages before any work, so a malformed one stops the run before the costly
    // embedding.
    for (const auto& page : pages) {
        if (!page.is_object()) throw TomeletError::invalidDoclingDocument();
    }

    std::vector<std::string> texts;
    bool allDone = true;
    for (auto& page : pages) {
        Json* chunks = chunksOf(page);
        if (!chunks) continue;
        for (const auto& chunk : *chunks) {
            auto text = chunk.find("text");
            // A chunk without a usable text still adds an empty one. Leaving it out would shift
            // every later vector onto the wrong chunk.
            texts.push_back(text != chunk.end() && text->is_string() ? text->get<std::string>() : std::string());
            auto embedding = chunk.find("embedding");
            // One missing vector, or one of another length, is enough to have the whole book
            // embedded again; finished chunks aren't kept apart.
            if (embedding == chunk.end() || !embedding->is_array() || embedding->size() != kDimension) allDone = false;
        }
    }
    Json* apple = nullptr;
    if (auto layers = enrichment.find("source_layers"); layers != enrichment.end() && layers->is_object()) {
        if (auto found = layers->find("apple"); found != layers->end() && found->is_object()) apple = &*found;
    }
    std::optional<std::string> modelName;
    if (apple) {
        if (auto found = apple->find("embedding_model"); found != apple->end() && found->is_string()) {
            modelName = found->get<std::string>();
        }
    }
    const DoclingChunkReembedResult counts{static_cast<std::int64_t>(pages.size()),
                                           static_cast<std::int64_t>(texts.size()), false};
    // The length alone can't tell whose vectors these are: another model may also give 1024
    // values, so the recorded name must match too. A missing name never matches. A book without
    // chunks counts as done once the name is right.
    if (allDone && modelName == kModelName) return {counts.pages, counts.chunks, true};

    progress.report(0, 0, localizedFormat(kEmbedding, {static_cast<std::int64_t>(texts.size())}));
    const std::vector<EmbeddingVector> vectors = embedder_->embed(texts);
    // The loop below indexes the vectors without a check of its own, so a short list would be read
    // past its end.
    if (vectors.size() != texts.size()) {
        throw BGEM3EmbedderError("tomelet-mlx-embed returned fewer vectors than requested: ");
    }
    std::size_t next = 0;
    for (auto& page : pages) {
        Json* chunks = chunksOf(page);
        if (!chunks) continue;
        // The index runs on across pages: with 3 chunks on the first page and 2 on the second, the
        // second takes vectors 3 and 4.
        for (auto& chunk : *chunks) chunk["embedding"] = vectors[next++];
    }
    enrichment["generated_at"] = iso8601(clock_->wallNow());
    if (apple) (*apple)["embedding_model"] = kModelName;
    // Written out only after the vectors, time and model name are all in place; the conversion and
    // the rebuilt bundle both start from this one string.
    const std::string newEnrichment = json::write(enrichment);

    // The book's text passes through here: the folder is the user's alone.
    files::WorkFolder workFolder("Reembed", "Tomelet-");
    const fs::path baseDownload = api_->downloadDoclingArtifact(bookId, DoclingArtifactKind::base);
    const fs::path base = workFolder.path() / "base.json";
    files::moveFile(baseDownload, base);

    progress.report(0, 0, localized(kRebuilding));
    const std::string conversion = doclingCanonicalConversion(newEnrichment);
    LocalDoclingBundle bundle = docling_->materialize(base, newEnrichment, conversion, {});
    // Handed over before the upload, so the bundle's temporary folders are removed even when the
    // upload throws.
    cleanup.bundle = bundle;
    bundle.chunkEmbedding = ChunkEmbeddingRecord{kModelName, static_cast<std::int64_t>(kDimension)};

    progress.report(0, 0, localized(kSaving));
    // The digest comes from the manifest read at the very start, so it names the document that was
    // current before the long embedding began.
    api_->uploadDoclingBundle(bookId, bundle, manifest.documentSha256);
    return counts;
}

} // namespace tomelet
