#include "local/docling_enrichment_documents.h"

#include "model/json_writer.h"
#include "model/tomelet_error.h"
#include "platform/core/error.h"
#include "platform/core/files.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tomelet {

namespace {

constexpr const char* kSidecarEmbeddingModel = "mlx-community/bge-m3-mlx-fp16";
// This platform has no sentence-embedding model, so the local embedder is
// always its hashed character n-gram variant.
constexpr const char* kLocalEmbedderModel = "local-hashed-character-ngram-v1";
constexpr const char* kLanguageModelLocation = "local-codex-app-server";
// How much of the enrichment document is gathered before it is written out.
constexpr std::size_t kEnrichmentWriteBuffer = 1 << 20;

json::Json parseObject(std::string_view bytes) {
    auto value = json::parse(bytes);
    if (!value.is_object()) throw TomeletError::invalidDoclingDocument();
    return value;
}

std::string serialise(const json::Json& value) { return json::write(value); }

template <class Record>
std::vector<Record> sortedByPage(std::vector<Record> records) {
    std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.page < b.page; });
    return records;
}

// A stored document that can be rewritten: an object with an object
// "structure", upgraded to the current schema and stamped with `time`.
json::Json storedEnrichment(std::string_view stored, SystemTime time) {
    auto document = parseObject(stored);
    auto structure = document.find("structure");
    if (structure == document.end() || !structure->is_object()) throw TomeletError::invalidDoclingDocument();
    document["schema_version"] = kDoclingEnrichmentSchema;
    document["generated_at"] = iso8601(time);
    return document;
}

} // namespace

std::string chunkEmbeddingModelName(const std::vector<AppleOCRPage>& pages) {
    for (const auto& page : pages) {
        if (page.chunks.empty()) continue;
        return page.chunks.front().embedding.size() == 1024 ? kSidecarEmbeddingModel : kLocalEmbedderModel;
    }
    return kLocalEmbedderModel;
}

void applyPageLayoutsToEnrichment(const DoclingPageLayoutRun& run, json::Json& enrichment,
                                  const std::string& pageLayoutPromptVersion) {
    enrichment["page_layouts"] = json::encode(sortedByPage(run.layouts));
    enrichment["page_layout_failures"] = json::encode(sortedByPage(run.failures));
    json::Json layers = json::Json::object();
    if (auto found = enrichment.find("source_layers"); found != enrichment.end() && found->is_object()) layers = *found;
    if (run.settings) {
        // The provider that assembled the layouts, as the run's settings name
        // it: a run through Ollama or Anthropic must not claim Codex.
        layers["page_layout"] = {
            {"provider", run.settings->provider},
            {"model", run.settings->model},
            {"reasoning_effort", run.settings->reasoningEffort},
            {"prompt_version", pageLayoutPromptVersion},
            {"role", "page-assembly-by-apple-ocr-line-reference"},
            {"execution_location", kLanguageModelLocation},
        };
    } else {
        layers.erase("page_layout");
    }
    enrichment["source_layers"] = std::move(layers);
}

namespace {

// Everything of the enrichment document but its OCR pages: the pages are the
// book's every line and character box, which as one JSON tree would take
// about ten times their text, so they are encoded one page at a time beside it.
json::Json enrichmentWithoutPages(std::string_view conversion, const BookStructureDocument& structure,
                                  const std::vector<BookFigureUpsert>& figures,
                                  const std::vector<AppleOCRPage>& ocrPages, const DoclingPageLayoutRun& run,
                                  const DoclingEnrichmentContext& context) {
    auto conversionObject = parseObject(conversion);
    auto structureObject = json::encode(structure);
    if (!structureObject.is_object()) throw TomeletError::invalidDoclingDocument();

    json::Json document = json::Json::object();
    document["schema_version"] = kDoclingEnrichmentSchema;
    document["generated_at"] = iso8601(context.generatedAt);
    document["structure"] = structureObject;
    document["figures"] = json::encode(figures);
    document["source_layers"] = {
        {"canonical", {{"provider", "docling"}, {"execution_location", "local-mac"}, {"conversion", conversionObject}}},
        {"apple",
         {{"ocr_engine", "VisionKit Live Text exact geometry + Apple Vision/Tesseract fallback"},
          {"embedding_model", chunkEmbeddingModelName(ocrPages)},
          {"role", "japanese-ocr-and-search-supplement"},
          {"execution_location", "local-mac"},
          {"parallelism",
           {{"adaptive", true},
            {"maximum_page_concurrency", context.maximumPageConcurrency},
            {"signals", {"thermal-state", "memory-pressure", "low-power-mode"}}}}}},
        {"llm",
         {{"provider", structure.provider.value_or("openai-codex-app-server")},
          {"model", structure.model.value_or("account-default")},
          {"reasoning_effort", structure.reasoningEffort.value_or("high")},
          {"role", "semantic-enrichment-only"},
          {"execution_location", kLanguageModelLocation}}},
    };
    applyPageLayoutsToEnrichment(run, document, context.pageLayoutPromptVersion);
    return document;
}

// The enrichment document's bytes handed to `put` in order: the same bytes
// as the whole document written at once, since keys are written sorted and
// "apple_ocr_pages" sorts before every other key of it.
template <class Put>
void writeEnrichmentPieces(std::string_view conversion, const BookStructureDocument& structure,
                           const std::vector<BookFigureUpsert>& figures, const std::vector<AppleOCRPage>& ocrPages,
                           const DoclingPageLayoutRun& run, const DoclingEnrichmentContext& context,
                           const PageCharacterBoxes* characterBoxes, Put&& put) {
    const std::string rest = serialise(enrichmentWithoutPages(conversion, structure, figures, ocrPages, run, context));
    put(R"({"apple_ocr_pages":[)");
    for (std::size_t i = 0; i < ocrPages.size(); ++i) {
        if (i > 0) put(",");
        put(serialise(characterBoxes ? characterBoxes->restored(ocrPages[i]).toJSON() : ocrPages[i].toJSON()));
    }
    put("]");
    // `rest` is an object with keys of its own: "{...}" goes on after a comma.
    put(",");
    put(std::string_view(rest).substr(1));
}

} // namespace

std::string makeDoclingEnrichmentDocument(std::string_view conversion, const BookStructureDocument& structure,
                                          const std::vector<BookFigureUpsert>& figures,
                                          const std::vector<AppleOCRPage>& ocrPages, const DoclingPageLayoutRun& run,
                                          const DoclingEnrichmentContext& context) {
    std::string out;
    writeEnrichmentPieces(conversion, structure, figures, ocrPages, run, context, nullptr,
                          [&](std::string_view piece) { out += piece; });
    return out;
}

void writeDoclingEnrichmentDocument(const std::filesystem::path& destination, std::string_view conversion,
                                    const BookStructureDocument& structure,
                                    const std::vector<BookFigureUpsert>& figures,
                                    const std::vector<AppleOCRPage>& ocrPages, const DoclingPageLayoutRun& run,
                                    const DoclingEnrichmentContext& context,
                                    const PageCharacterBoxes* characterBoxes) {
    // Written beside its name and renamed once whole: a half-written
    // document is never found under it.
    const std::filesystem::path partial = destination.string() + ".part";
    int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw FileError::fromErrno(errno, partial.string(), true);
    try {
        // The document holds the book's text: its owner's alone, whatever the umask.
        if (::fchmod(fd, 0600) != 0) throw FileError::fromErrno(errno, partial.string(), true);
        std::string buffer;
        auto flush = [&] {
            if (!files::writeAll(fd, buffer)) throw FileError::fromErrno(errno ? errno : EIO, partial.string(), true);
            buffer.clear();
        };
        writeEnrichmentPieces(conversion, structure, figures, ocrPages, run, context, characterBoxes,
                              [&](std::string_view piece) {
                                  buffer += piece;
                                  if (buffer.size() >= kEnrichmentWriteBuffer) flush();
                              });
        flush();
        const int closed = ::close(fd);
        fd = -1;
        if (closed != 0) throw FileError::fromErrno(errno, partial.string(), true);
    } catch (...) {
        if (fd >= 0) ::close(fd);
        files::removeQuietly(partial);
        throw;
    }
    try {
        files::moveFile(partial, destination);
    } catch (...) {
        files::removeQuietly(partial);
        throw;
    }
}

std::string rebuildDoclingEnrichment(std::string_view stored, const std::vector<BookFigureUpsert>& figures,
                                     SystemTime time) {
    auto document = storedEnrichment(stored, time);
    document["figures"] = json::encode(figures);
    return serialise(document);
}

std::string rebuildDoclingEnrichmentReplacingPageLayouts(std::string_view stored, const DoclingPageLayoutRun& run,
                                                         SystemTime time, const std::string& pageLayoutPromptVersion) {
    auto document = storedEnrichment(stored, time);
    applyPageLayoutsToEnrichment(run, document, pageLayoutPromptVersion);
    return serialise(document);
}

std::string makeDoclingPipelineDocument(std::string_view conversion, std::string_view materialization) {
    json::Json document = json::Json::object();
    document["schema_version"] = kDoclingPipelineSchema;
    document["execution_location"] = "local-mac";
    document["conversion"] = parseObject(conversion);
    document["enrichment"] = parseObject(materialization);
    return serialise(document);
}

std::string doclingCanonicalConversion(std::string_view enrichment) {
    auto document = parseObject(enrichment);
    const json::Json* node = &document;
    for (const char* key : {"source_layers", "canonical", "conversion"}) {
        auto found = node->find(key);
        if (found == node->end() || !found->is_object()) return "{}";
        node = &*found;
    }
    return serialise(*node);
}

} // namespace tomelet
