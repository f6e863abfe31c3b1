/*
 * Works out a stored book's chapter and section structure again and rebuilds its document without
 * assembling any page anew. Evidence from the OCR pages, stored layouts, base document elements
 * and PDF bookmarks goes to the analyzer; the structure it returns sets the section levels of the
 * stored layouts, and both replace their counterparts in the enrichment. The enrichment is then
 * materialized and either uploaded against the manifest hash read at the start or written to a
 * folder. The PDF is optional evidence here, so failing to get it does not end the run.
 */
#include "agent/regeneration/docling_structure_rebuild.h"

#include "agent/regeneration/book_run_lines.h"
#include "agent/regeneration/dry_run_bundle_files.h"
#include "agent/regeneration/stored_page_layouts.h"
#include "analysis/book_structure_evidence.h"
#include "analysis/book_structure_prompt.h"
#include "analysis/section_levels.h"
#include "diagnostics/dry_run_book_directory.h"
#include "local/docling_enrichment_documents.h"
#include "model/json_codec.h"
#include "model/json_writer.h"
#include "model/stored_enrichment_decoding.h"
#include "model/tomelet_error.h"
#include "offline/source_pdf_cache.h"
#include "pagelayout/docling_page_layout_input_builder.h"
#include "pagelayout/main_actor_progress.h"
#include "pagelayout/stored_docling_artifacts.h"
#include "platform/core/environment.h"
#include "platform/core/files.h"
#include "platform/core/localization.h"
#include "platform/core/text.h"
#include "platform/pdf/pdf_document.h"

#include <algorithm>

namespace tomelet {

namespace fs = std::filesystem;

namespace {

// The bookmarks of the book's source PDF, its author's own contents; none
// when the source can't be had or read, as for a book imported without one.
std::vector<analysis::BookOutlineEntry> sourceOutline(DoclingPageRelayoutAPI& api, const std::string& bookId,
                                                      std::int64_t pageCount, const RegenerationSeams& seams,
                                                      std::stop_token stop) {
    // The download, the opening and the reading of the outline share one try block, so a failure
    // in any of them gives the same empty outline.
    try {
        SourcePDFCache& cache = seams.sourcePDFCache ? *seams.sourcePDFCache : SourcePDFCache::shared();
        const fs::path pdf = cache.sourcePDF(bookId, [&] { return api.downloadSource(bookId, stop); });
        return analysis::BookOutlineEntry::fromPDFOutline(pdf::Document::open(pdf)->outline(), pageCount);
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception&) {
        // An interrupted download may surface as some other exception. Checking the stop token
        // keeps such a cancellation from passing as a book without bookmarks and letting the run
        // go on.
        if (stop.stop_requested()) throw CancellationError();
        return {};
    }
}

} // namespace

DoclingStructureRebuild::DoclingStructureRebuild(std::shared_ptr<DoclingPageRelayoutAPI> api,
                                                 std::shared_ptr<LocalDoclingProcessing> docling,
                                                 std::shared_ptr<analysis::BookStructureAnalyzing> analyzer,
                                                 RegenerationSeams seams)
    : api_(std::move(api)), docling_(std::move(docling)), analyzer_(std::move(analyzer)), seams_(std::move(seams)) {}

DoclingStructureRebuildResult DoclingStructureRebuild::run(const std::string& bookId,
                                                           const std::optional<fs::path>& dryRunFolder,
                                                           RegenerationProgress& progress, std::stop_token stop) const {
    const auto report = [&](const std::string& message) {
        pagelayout::reportProgressOnMainActor(0, 0, message, progress, seams_.mainActor);
    };
    report(localized("今のDoclingDocumentを読み込んでいます"));
    // Has to precede the download of the artifacts: the hash then belongs to a document no newer
    // than the content read below, and a change made in between shows up as a mismatch at upload.
    const BookDocumentManifest manifest = api_->fetchDoclingManifest(bookId, 180, stop);
    pagelayout::StoredDoclingArtifacts stored(*api_, bookId, "Restructure", stop);
    const auto [storedStructure, ocrPages] = decodeStoredStructureAndOCRPages(stored.enrichment());
    const std::vector<DoclingPageLayoutRecord> layouts = decodeStoredPageLayouts(stored.enrichment());

    const pagelayout::DoclingPageLayoutInputBuilder builder(files::readFile(stored.baseDocument()), ocrPages);
    std::int64_t pageCount = storedStructure.pageCount;
    // Widens the stored count when OCR pages go beyond it: a stored count of 10 with an OCR page
    // numbered 12 gives 12, while OCR pages ending at 8 leave it at 10. The bookmarks and the
    // evidence both use this value.
    for (const auto& page : ocrPages) pageCount = std::max(pageCount, page.pageNumber);
    // The input limit is passed in while collecting, so the evidence is gathered with the prompt's
    // size in mind. The stored title is used, but the stored sections are not handed over.
    const auto evidence = analysis::BookStructureEvidence::collectFromInputBuilder(
        storedStructure.title, pageCount, ocrPages, layouts,
        analysis::BookStructurePrompt::maximumInputCharacters(Environment::process()), builder.elementsByPage(),
        sourceOutline(*api_, bookId, pageCount, seams_, stop));
    report(localizedFormat("見出し%lld件と目次%lldページから章・節構造を整理しています",
                           {static_cast<std::int64_t>(evidence.headings.size()),
                            static_cast<std::int64_t>(evidence.tableOfContents.size())}));
    const BookStructureDocument structure = analyzer_->analyze(evidence, stop);

    // A run holding only the stored layouts, with no failures or skipped pages, because levelling
    // takes a whole run. The levels come from the new structure, so the layouts and the structure
    // written below agree with each other.
    DoclingPageLayoutRun storedRun;
    storedRun.layouts = layouts;
    const DoclingPageLayoutRun leveled = analysis::applyingSectionLevels(storedRun, structure, ocrPages);
    const std::string enrichment =
        enrichmentReplacingStructure(stored.enrichment(), structure, leveled.layouts, seams_.clock->wallNow());
    report(localized("保存済みのbaseとenrichmentからDoclingDocumentを作り直しています"));
    const std::string conversion = doclingCanonicalConversion(enrichment);
    const LocalDoclingBundle& bundle =
        stored.keep(docling_->materialize(stored.baseDocument(), enrichment, conversion, {}, stop));

    // Built in both modes, since the result reports its length even when no file is written.
    const std::string inputJSON = analysis::BookStructurePrompt::inputJSON(evidence);
    DoclingStructureRebuildResult result;
    result.sections = static_cast<std::int64_t>(structure.sections.size());
    result.headings = static_cast<std::int64_t>(evidence.headings.size());
    result.tableOfContentsPages = static_cast<std::int64_t>(evidence.tableOfContents.size());
    // Counted in graphemes and not bytes, so a kana taking three bytes in UTF-8 adds 1.
    result.inputCharacters = static_cast<std::int64_t>(text::graphemeCount(inputJSON));
    if (dryRunFolder) {
        const fs::path folder = writeDryRunOutput(bundle, structure, inputJSON, bookId, *dryRunFolder);
        report(TomeletAgentCLI::writtenWithoutSavingLine(folder));
        result.outputDirectory = folder;
    } else {
        report(localized("新しいDoclingDocumentを保存しています"));
        // The hash is the one fetched at the start, not a fresh one; fetching it again here would
        // defeat the check for changes made during the run.
        api_->uploadDoclingBundle(bookId, bundle, manifest.documentSha256, stop);
    }
    return result;
}

std::string DoclingStructureRebuild::enrichmentReplacingStructure(std::string_view stored,
                                                                  const BookStructureDocument& structure,
                                                                  const std::vector<DoclingPageLayoutRecord>& layouts,
                                                                  SystemTime now) {
    // The stored document is edited in place, so members other than the four assigned below are
    // carried over as they were.
    json::Json document = json::parse(stored);
    if (!document.is_object()) throw TomeletError::invalidDoclingDocument();
    // A structure must already be there as an object; otherwise the input is rejected rather than
    // given one. Both checks come before the first assignment.
    if (auto found = document.find("structure"); found == document.end() || !found->is_object()) {
        throw TomeletError::invalidDoclingDocument();
    }
    document["schema_version"] = "tomelet.docling-enrichment.v2";
    document["generated_at"] = iso8601(now);
    document["structure"] = structure.toJSON();
    // The parameter is const, so a copy is sorted. Layouts of pages 7, 3 and 5 are written as 3,
    // 5, 7, and records with the same page number keep their relative order.
    std::vector<DoclingPageLayoutRecord> sorted = layouts;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const DoclingPageLayoutRecord& a, const DoclingPageLayoutRecord& b) { return a.page < b.page; });
    document["page_layouts"] = json::encode(sorted);
    return json::write(document);
}

fs::path DoclingStructureRebuild::writeDryRunOutput(const LocalDoclingBundle& bundle,
                                                    const BookStructureDocument& structure, const std::string& inputJSON,
                                                    const std::string& bookId, const fs::path& dryRunFolder) {
    // The book gets its own folder under the one passed in, and that inner path is what the caller
    // reports.
    const fs::path folder = dryRunBookDirectory(dryRunFolder, bookId);
    files::createDirectories(folder);
    copyBundleDocuments(bundle, folder);
    files::writeFileAtomically(folder / "pipeline.json", bundle.pipeline);
    files::writeFileAtomically(folder / "structure.json", json::writeReadable(structure.toJSON()));
    // Saves the same string whose length the result reports, so the structure can be compared with
    // the input it was drawn from. A failure here leaves the files written before it in place.
    files::writeFileAtomically(folder / "structure-input.json", inputJSON);
    return folder;
}

} // namespace tomelet
