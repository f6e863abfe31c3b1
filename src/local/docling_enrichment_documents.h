// The application's two Docling side documents: the enrichment document
// (its analysis, merged into the DoclingDocument by the document script) and
// the pipeline document (how a document was produced), and the rewrites the
// re-run tools apply to a stored enrichment document. All are compact JSON
// with sorted keys and "/" written as "\/".
#pragma once

#include "model/book_structure_document.h"
#include "model/figure_records.h"
#include "model/json_codec.h"
#include "model/ocr_page.h"
#include "model/page_character_boxes.h"
#include "model/page_layout_records.h"
#include "platform/core/iso8601.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tomelet {

inline constexpr const char* kDoclingEnrichmentSchema = "tomelet.docling-enrichment.v2";
inline constexpr const char* kDoclingPipelineSchema = "tomelet.docling-pipeline.v2";

// What the enrichment document is built from besides the analysis records.
struct DoclingEnrichmentContext {
    std::int64_t maximumPageConcurrency = 1;  // the processing profile's page concurrency
    std::string pageLayoutPromptVersion;      // version of the page-layout prompt
    SystemTime generatedAt;
};

// The enrichment document. Throws TomeletError.invalidDoclingDocument when
// the conversion object or the encoded structure is not a JSON object, the
// parser's error when the conversion is not JSON, and EncodingError for a
// value that is not finite.
std::string makeDoclingEnrichmentDocument(std::string_view conversion, const BookStructureDocument& structure,
                                          const std::vector<BookFigureUpsert>& figures,
                                          const std::vector<AppleOCRPage>& ocrPages, const DoclingPageLayoutRun& run,
                                          const DoclingEnrichmentContext& context);

// The same document written into `destination` (mode 0600, whole or not at
// all), its OCR pages encoded one at a time so that a long book's pages are
// never one JSON tree in memory. With `characterBoxes`, each page's boxes set
// aside there are read back as the page is encoded, and dropped after it.
// Throws as makeDoclingEnrichmentDocument does, and the file's errors; no
// file is left behind by a failure.
void writeDoclingEnrichmentDocument(const std::filesystem::path& destination, std::string_view conversion,
                                    const BookStructureDocument& structure,
                                    const std::vector<BookFigureUpsert>& figures,
                                    const std::vector<AppleOCRPage>& ocrPages, const DoclingPageLayoutRun& run,
                                    const DoclingEnrichmentContext& context,
                                    const PageCharacterBoxes* characterBoxes = nullptr);

// Writes the run's layouts and failures (sorted by page, stable) and its
// model settings into an enrichment object.
void applyPageLayoutsToEnrichment(const DoclingPageLayoutRun& run, json::Json& enrichment,
                                  const std::string& pageLayoutPromptVersion);

// A stored enrichment document with new figures / new page layouts; upgraded
// to the current schema, every other entry kept. Throws
// TomeletError.invalidDoclingDocument when it has no object "structure".
std::string rebuildDoclingEnrichment(std::string_view stored, const std::vector<BookFigureUpsert>& figures,
                                     SystemTime time);
std::string rebuildDoclingEnrichmentReplacingPageLayouts(std::string_view stored, const DoclingPageLayoutRun& run,
                                                         SystemTime time, const std::string& pageLayoutPromptVersion);

// The pipeline document from the conversion object and the materialisation
// object; both must be JSON objects.
std::string makeDoclingPipelineDocument(std::string_view conversion, std::string_view materialization);

// The conversion object recorded in an enrichment document ({} when none).
std::string doclingCanonicalConversion(std::string_view enrichment);

// The model name of the page chunks' vectors: the 1024-value sidecar model
// when the first chunk of the first page with chunks has 1024 values, else
// the local embedder's.
std::string chunkEmbeddingModelName(const std::vector<AppleOCRPage>& pages);

} // namespace tomelet
