// The figure stages run again on a stored book: candidates from the caption
// lines of the stored OCR pages and the stored base document, crops from the
// cached source PDF, the figure analyzer over all of them as one whole-book
// run, then the figures saved through the rematerializer, or, in a dry run,
// their images and the rebuilt document written into the output folder.
#pragma once

#include "agent/regeneration/regeneration_seams.h"
#include "diagnostics/dry_run_writes.h"
#include "diagnostics/pipeline_run_log.h"
#include "figures/figure_description_analyzer.h"
#include "local/local_docling_processor.h"
#include "model/docling_rematerialization_api.h"
#include "model/regeneration_progress.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <utility>

namespace tomelet {

struct DoclingFigureRestageResult {
    std::int64_t candidates = 0;
    // The figures the analyzer described (0 without candidates).
    std::int64_t figures = 0;
    // The output folder passed in; absent when saving.
    std::optional<std::filesystem::path> outputDirectory{};

    friend bool operator==(const DoclingFigureRestageResult&, const DoclingFigureRestageResult&) = default;
};

struct DoclingFigureRestageRequest {
    std::string bookId;
    // Given to the figure analyzer.
    std::string title;
    // Present: a dry run into this folder; absent: save to the backend.
    std::optional<std::filesystem::path> outputDirectory{};
    // Caption lines are looked for only on these pages; every stored page
    // when absent.
    std::optional<std::set<std::int64_t>> pages{};
};

class DoclingFigureRestage {
public:
    // Characters of an analyzer error kept in the run log's figure summary.
    static constexpr std::size_t kMaximumErrorCharacters = 300;

    DoclingFigureRestage(std::shared_ptr<DoclingPageRelayoutAPI> api, std::shared_ptr<LocalDoclingProcessing> docling,
                         std::shared_ptr<FigureDescriptionAnalyzing> analyzer, RegenerationSeams seams = {});

    // Blocking. The stage marks and the figure summary go to `runLog`;
    // progress reaches `progress` on the main actor. The second value lists
    // what a dry run left out of the backend (empty when saving or when
    // there was no candidate).
    std::pair<DoclingFigureRestageResult, DryRunIngestionWrites> run(const DoclingFigureRestageRequest& request,
                                                                     PipelineRunLog& runLog,
                                                                     RegenerationProgress& progress,
                                                                     std::stop_token stop = {}) const;

private:
    std::shared_ptr<DoclingPageRelayoutAPI> api_;
    std::shared_ptr<LocalDoclingProcessing> docling_;
    std::shared_ptr<FigureDescriptionAnalyzing> analyzer_;
    RegenerationSeams seams_;
};

} // namespace tomelet
