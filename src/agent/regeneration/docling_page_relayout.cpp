/*
 * Assembles the pages of a stored book again and rebuilds its document from the new layouts. The
 * layouts pass from the analyzer through section levelling and, when saving, through a merge with
 * the stored ones, before they enter the enrichment that is materialized. Counts and the review
 * flag come from the levelled run before that merge, so a page rescued by its stored layout is
 * still reported as failed. The manifest hash read at the start accompanies the upload at the end,
 * which ties the save to the document the run began with.
 */
#include "agent/regeneration/docling_page_relayout.h"

#include "agent/regeneration/book_run_lines.h"
#include "agent/regeneration/dry_run_bundle_files.h"
#include "agent/regeneration/stored_page_layouts.h"
#include "analysis/section_levels.h"
#include "diagnostics/dry_run_book_directory.h"
#include "local/docling_enrichment_documents.h"
#include "model/docling_page_relayout_log.h"
#include "model/json_codec.h"
#include "model/json_writer.h"
#include "model/stored_enrichment_decoding.h"
#include "pagelayout/docling_page_layout_image_renderer.h"
#include "pagelayout/docling_page_layout_input_builder.h"
#include "pagelayout/main_actor_progress.h"
#include "pagelayout/page_layout_prompt.h"
#include "pagelayout/stored_docling_artifacts.h"
#include "platform/core/files.h"
#include "platform/core/localization.h"
#include "platform/crypto/digest.h"

#include <algorithm>
#include <set>

namespace tomelet {

namespace fs = std::filesystem;

namespace {

// The run as it goes into a saved enrichment: a page that failed this time
// keeps the layout stored for it, so a provider that fails every page can't
// replace good layouts with failures. Such a page is no failure of the
// enrichment, since its stored layout stands.
DoclingPageLayoutRun keepingStoredLayoutsOfFailedPages(DoclingPageLayoutRun run,
                                                       const std::vector<DoclingPageLayoutRecord>& stored) {
    // Example: new layouts for pages 1 and 3, failures for 2 and 5, and a stored layout for 2
    // only. The result has layouts 1, 2, 3 and the single failure 5. The set also stops a page
    // listed twice among the failures from getting its stored layout added twice.
    std::set<std::int64_t> kept;
    for (const auto& failure : run.failures) {
        if (kept.contains(failure.page)) continue;
        auto found = std::find_if(stored.begin(), stored.end(),
                                  [&](const DoclingPageLayoutRecord& layout) { return layout.page == failure.page; });
        // A failed page without a stored layout stays among the failures, as there is nothing to
        // fall back on.
        if (found == stored.end()) continue;
        run.layouts.push_back(*found);
        kept.insert(failure.page);
    }
    // Done after the loop, because erasing from the failures while iterating over them would
    // invalidate the iteration. Every entry of a kept page goes, duplicates included.
    std::erase_if(run.failures, [&](const DoclingPageLayoutFailure& failure) { return kept.contains(failure.page); });
    // The stored layouts were appended at the end, so page order has to be restored.
    std::stable_sort(run.layouts.begin(), run.layouts.end(),
                     [](const DoclingPageLayoutRecord& a, const DoclingPageLayoutRecord& b) { return a.page < b.page; });
    return run;
}

} // namespace

DoclingPageRelayout::DoclingPageRelayout(std::shared_ptr<DoclingPageRelayoutAPI> api,
                                         std::shared_ptr<LocalDoclingProcessing> docling,
                                         std::shared_ptr<pagelayout::DoclingPageLayoutAnalyzing> analyzer,
                                         RegenerationSeams seams)
    : api_(std::move(api)), docling_(std::move(docling)), analyzer_(std::move(analyzer)), seams_(std::move(seams)) {}

DoclingPageRelayoutResult DoclingPageRelayout::run(const std::string& bookId,
                                                   const std::optional<DoclingPageRelayoutDryRun>& dryRun,
                                                   RegenerationProgress& progress, std::stop_token stop) const {
    Clock& clock = *seams_.clock;
    // The steady part of the timing: this clock reading is used only for the elapsed seconds,
    // while the enrichment's timestamp comes from wallNow.
    const auto started = clock.now();
    const auto report = [&](std::int64_t completed, std::int64_t total, const std::string& message) {
        pagelayout::reportProgressOnMainActor(completed, total, message, progress, seams_.mainActor);
    };
    report(0, 0, localized("今のDoclingDocumentを読み込んでいます"));
    // Fetched before the stored artifacts on purpose of order: a document replaced between the two
    // reads then no longer matches this hash at upload. Fetching it afterwards would let a newer
    // hash vouch for older content.
    const BookDocumentManifest manifest = api_->fetchDoclingManifest(bookId, 180, stop);
    pagelayout::StoredDoclingArtifacts stored(*api_, bookId, "Relayout", stop);
    const auto [structure, ocrPages] = decodeStoredStructureAndOCRPages(stored.enrichment());

    SourcePDFCache& cache = seams_.sourcePDFCache ? *seams_.sourcePDFCache : SourcePDFCache::shared();
    const fs::path pdf = cache.sourcePDF(bookId, [&] { return api_->downloadSource(bookId, stop); });

    const std::string base = files::readFile(stored.baseDocument());
    const pagelayout::DoclingPageLayoutInputBuilder builder(base, ocrPages);
    pagelayout::DoclingPageLayoutImageRenderer renderer(pdf,
                                                        pagelayout::DoclingPageLayoutImageRenderer::configuredLongEdge());
    // The request holds plain pointers to the builder and the renderer, so both are declared
    // before it and must stay alive while the analyzer uses it. The hash is taken over the same
    // bytes the builder was given, and the dry-run log records it as well.
    pagelayout::DoclingPageLayoutRequest request;
    request.bookId = bookId;
    request.bookTitle = structure.title;
    request.builder = &builder;
    request.baseDocumentSha256 = crypto::sha256Hex(base);
    request.pageImages = &renderer;
    // A saving run leaves the page set absent; only a dry run can be limited to some pages. A
    // limited run that was saved would write an enrichment holding just those pages' layouts and
    // failures.
    if (dryRun) request.pages = dryRun->pages;

    const DoclingPageLayoutRun analyzed = analyzer_->analyzePages(
        request,
        [&progress, actor = seams_.mainActor](std::int64_t completed, std::int64_t total, const std::string& message) {
            pagelayout::postProgressToMainActor(completed, total, message, progress, actor);
        },
        stop);
    // Levelling comes before the merge, so stored layouts brought back for failed pages enter the
    // enrichment with the levels they already had.
    const DoclingPageLayoutRun leveled = analysis::applyingSectionLevels(analyzed, structure, ocrPages);

    // A dry run shows this run's own outcome, failures included; the merge applies only to what
    // will replace the stored document.
    const DoclingPageLayoutRun written =
        dryRun ? leveled : keepingStoredLayoutsOfFailedPages(leveled, decodeStoredPageLayouts(stored.enrichment()));
    const std::string enrichment = rebuildDoclingEnrichmentReplacingPageLayouts(
        stored.enrichment(), written, clock.wallNow(), pagelayout::promptVersion());
    report(0, 0, localized("保存済みのbaseとenrichmentからDoclingDocumentを作り直しています"));
    const std::string conversion = doclingCanonicalConversion(enrichment);
    const LocalDoclingBundle& bundle =
        stored.keep(docling_->materialize(stored.baseDocument(), enrichment, conversion, {}, stop));

    DoclingPageRelayoutResult result;
    if (dryRun) {
        const double seconds = std::chrono::duration<double>(clock.now() - started).count();
        const fs::path folder = writeDryRunOutput(bundle, leveled, request, manifest, *dryRun, seconds);
        report(0, 0, TomeletAgentCLI::writtenWithoutSavingLine(folder));
        result.outputDirectory = folder;
    } else {
        report(0, 0, localized("新しいDoclingDocumentを保存しています"));
        api_->uploadDoclingBundle(bookId, bundle, manifest.documentSha256, stop);
        // Reached only if the upload did not throw, so after a failed upload the analyzer's cached
        // layouts are not discarded.
        analyzer_->discardCachedLayouts(bookId);
    }
    result.summary.pagesAssembledByCodex = static_cast<std::int64_t>(leveled.layouts.size());
    result.summary.pagesFailed = static_cast<std::int64_t>(leveled.failures.size());
    result.summary.pagesSkipped = static_cast<std::int64_t>(leveled.skippedPages.size());
    result.summary.pagesReusedFromCache = static_cast<std::int64_t>(leveled.reusedPages.size());
    for (const auto& failure : leveled.failures) result.failedPages.push_back(failure.page);
    // The attempted pages leave out the skipped ones. With 10 layouts, 4 failures and 6 skipped
    // pages, 14 were attempted, the allowance is 14 / 4 = 3, and 4 failures ask for a review.
    result.needsReview =
        needsReview(result.summary.pagesFailed, result.summary.pagesAssembledByCodex + result.summary.pagesFailed);
    return result;
}

fs::path DoclingPageRelayout::writeDryRunOutput(const LocalDoclingBundle& bundle, const DoclingPageLayoutRun& run,
                                                const pagelayout::DoclingPageLayoutRequest& request,
                                                const BookDocumentManifest& manifest,
                                                const DoclingPageRelayoutDryRun& dryRun, double totalSeconds) {
    const fs::path folder = dryRunBookDirectory(dryRun.directory, request.bookId);
    files::createDirectories(folder);
    copyBundleDocuments(bundle, folder);
    files::writeFileAtomically(folder / "pipeline.json", bundle.pipeline);

    // The pipeline text was written above exactly as received; it is parsed here only to pull out
    // its enrichment member. Text that is valid JSON but no object gives an empty object in the
    // materialization file, while malformed text throws before that file is written.
    const json::Json pipeline = json::parse(bundle.pipeline);
    json::Json materialization = json::Json::object();
    if (pipeline.is_object()) {
        // A member that is there but no object counts as missing.
        if (auto found = pipeline.find("enrichment"); found != pipeline.end() && found->is_object()) {
            materialization = *found;
        }
    }
    files::writeFileAtomically(folder / "materialization.json",
                               json::write(materialization, json::WriteOptions{.pretty = true, .escapeSlashes = true}));

    // An absent list means no page limit was given, which the log can tell apart from an empty
    // list. The set's order makes the listed pages ascending.
    std::optional<std::vector<std::int64_t>> requestedPages;
    if (request.pages) requestedPages = std::vector<std::int64_t>(request.pages->begin(), request.pages->end());
    const auto log = DoclingPageRelayoutLog::make(request.bookId, manifest.documentSha256, request.baseDocumentSha256,
                                                  std::move(requestedPages), run, totalSeconds,
                                                  pagelayout::promptVersion());
    files::writeFileAtomically(folder / "page-layout-log.json", json::writeReadable(log.toJSON()));
    return folder;
}

bool DoclingPageRelayout::needsReview(std::int64_t failedPages, std::int64_t attemptedPages) {
    // Integer division keeps the two rules continuous: 11 and 12 attempted pages both allow 3
    // failures, 16 allow 4. Up to 3 attempted pages can therefore all fail without asking for a
    // review.
    const std::int64_t allowance = attemptedPages >= 12 ? attemptedPages / 4 : 3;
    return failedPages > allowance;
}

} // namespace tomelet
