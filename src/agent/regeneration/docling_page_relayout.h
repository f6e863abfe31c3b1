// Page layout assembly run again on a stored book: the stored base document
// and enrichment are downloaded, the pages assembled again by the page-layout
// analyzer over the cached source PDF, the new layouts written into the
// enrichment (section levels from the stored structure), only Docling's
// enrich step run, and the bundle saved on condition that the stored document
// did not change meanwhile, or, in a dry run, written into a folder.
//
// A saved run keeps the stored layout of every page that fails this time, so
// a model that fails every page cannot wipe a book's good layouts; the page
// still counts as failed. A dry run writes exactly the layouts of its run.
#pragma once

#include "agent/regeneration/regeneration_seams.h"
#include "local/local_docling_processor.h"
#include "model/docling_rematerialization_api.h"
#include "model/export_manifest.h"
#include "model/page_layout_records.h"
#include "model/processing_results.h"
#include "model/regeneration_progress.h"
#include "pagelayout/docling_page_layout_analyzer.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace tomelet {

struct DoclingPageRelayoutDryRun {
    // The folder under which the book's own folder is made.
    std::filesystem::path directory{};
    // Only these pages are assembled; every page when absent.
    std::optional<std::set<std::int64_t>> pages{};
};

struct DoclingPageRelayoutResult {
    DoclingPageLayoutSummary summary{};
    // The page of each failure, ascending.
    std::vector<std::int64_t> failedPages{};
    bool needsReview = false;
    // The book's dry-run folder; absent when the result was saved.
    std::optional<std::filesystem::path> outputDirectory{};

    friend bool operator==(const DoclingPageRelayoutResult&, const DoclingPageRelayoutResult&) = default;
};

class DoclingPageRelayout {
public:
    DoclingPageRelayout(std::shared_ptr<DoclingPageRelayoutAPI> api, std::shared_ptr<LocalDoclingProcessing> docling,
                        std::shared_ptr<pagelayout::DoclingPageLayoutAnalyzing> analyzer, RegenerationSeams seams = {});

    // Blocking. Progress reaches `progress` on the main actor: the run's own
    // stage lines with 0 and 0, the analyzer's page lines unchanged. Every
    // file the run downloads or makes outside the dry-run folder is gone
    // when it returns or throws.
    DoclingPageRelayoutResult run(const std::string& bookId, const std::optional<DoclingPageRelayoutDryRun>& dryRun,
                                  RegenerationProgress& progress, std::stop_token stop = {}) const;

    // Writes "base.json", "enrichment.json", "document.json", "pipeline.json",
    // "materialization.json" and "page-layout-log.json" into the book's
    // dry-run folder and returns that folder. Files already written stay
    // when a later one fails.
    static std::filesystem::path writeDryRunOutput(const LocalDoclingBundle& bundle, const DoclingPageLayoutRun& run,
                                                   const pagelayout::DoclingPageLayoutRequest& request,
                                                   const BookDocumentManifest& manifest,
                                                   const DoclingPageRelayoutDryRun& dryRun, double totalSeconds);

    // More failures than allowed among the attempted pages (layouts plus
    // failures): 3 below 12 attempted pages, else a quarter of them.
    static bool needsReview(std::int64_t failedPages, std::int64_t attemptedPages);

private:
    std::shared_ptr<DoclingPageRelayoutAPI> api_;
    std::shared_ptr<LocalDoclingProcessing> docling_;
    std::shared_ptr<pagelayout::DoclingPageLayoutAnalyzing> analyzer_;
    RegenerationSeams seams_;
};

} // namespace tomelet
