// The chapter and section structure analysed again for a stored book, without
// assembling any page: the evidence comes from the stored page layouts and
// OCR pages, the new structure and the re-levelled layouts go into the
// enrichment, only Docling's enrich step runs, and the bundle is saved on
// condition that the stored document did not change meanwhile, or, in a dry
// run, written into a folder with the structure and the analyzer's input.
// Stored page-layout failures and the page-layout source layer are kept.
#pragma once

#include "agent/regeneration/regeneration_seams.h"
#include "analysis/book_structure_analyzer.h"
#include "local/local_docling_processor.h"
#include "model/book_structure_document.h"
#include "model/docling_rematerialization_api.h"
#include "model/page_layout_records.h"
#include "model/processing_results.h"
#include "model/regeneration_progress.h"
#include "platform/core/iso8601.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tomelet {

struct DoclingStructureRebuildResult {
    std::int64_t sections = 0;
    std::int64_t headings = 0;
    std::int64_t tableOfContentsPages = 0;
    // Length of the analyzer's input JSON in user-perceived characters.
    std::int64_t inputCharacters = 0;
    // The book's dry-run folder; absent when the result was saved.
    std::optional<std::filesystem::path> outputDirectory{};

    friend bool operator==(const DoclingStructureRebuildResult&, const DoclingStructureRebuildResult&) = default;
};

class DoclingStructureRebuild {
public:
    DoclingStructureRebuild(std::shared_ptr<DoclingPageRelayoutAPI> api, std::shared_ptr<LocalDoclingProcessing> docling,
                            std::shared_ptr<analysis::BookStructureAnalyzing> analyzer, RegenerationSeams seams = {});

    // Blocking. Every progress line reaches `progress` on the main actor with
    // 0 and 0. A dry run (`dryRunFolder` given) uploads nothing.
    DoclingStructureRebuildResult run(const std::string& bookId, const std::optional<std::filesystem::path>& dryRunFolder,
                                      RegenerationProgress& progress, std::stop_token stop = {}) const;

    // The stored enrichment with "structure", "page_layouts" (sorted by page),
    // "schema_version" and "generated_at" replaced, every other member kept.
    // TomeletError::invalidDoclingDocument when it is not an object with a
    // "structure" object.
    static std::string enrichmentReplacingStructure(std::string_view stored, const BookStructureDocument& structure,
                                                    const std::vector<DoclingPageLayoutRecord>& layouts,
                                                    SystemTime now);

    // Writes "base.json", "enrichment.json", "document.json", "pipeline.json",
    // "structure.json" and "structure-input.json" into the book's dry-run
    // folder and returns that folder.
    static std::filesystem::path writeDryRunOutput(const LocalDoclingBundle& bundle, const BookStructureDocument& structure,
                                                   const std::string& inputJSON, const std::string& bookId,
                                                   const std::filesystem::path& dryRunFolder);

private:
    std::shared_ptr<DoclingPageRelayoutAPI> api_;
    std::shared_ptr<LocalDoclingProcessing> docling_;
    std::shared_ptr<analysis::BookStructureAnalyzing> analyzer_;
    RegenerationSeams seams_;
};

} // namespace tomelet
