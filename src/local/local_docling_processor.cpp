/*
 * Runs the Docling script as a child process and carries files between its steps. A conversion
 * writes a base document and its metadata into a fresh temporary folder; later an enrichment
 * document is written and the script's "enrich" command joins it to the base, giving the final
 * document and the analytics files. Every launch goes through scriptLaunch, which sets the caches
 * and thread counts. Results are mostly paths, so the folders behind them are handed on with the
 * result and must last as long as it is used. The metadata of the last step is checked before a
 * bundle is returned.
 */
#include "local/local_docling_processor.h"

#include "local/docling_enrichment_documents.h"
#include "model/json_codec.h"
#include "model/platform_texts.h"
#include "model/tomelet_error.h"
#include "platform/core/files.h"
#include "platform/core/localization.h"
#include "platform/core/main_actor.h"
#include "platform/pdf/pdf_document.h"

#include <algorithm>
#include <future>

namespace tomelet {

namespace {

// Calls the progress callback on the main actor and waits for it to return.
void report(const std::function<void(const std::string&)>& progress, const std::string& message) {
    if (!progress) return;
    auto* actor = MainActor::sharedIfSet();
    // With no actor, or when already on its thread, the callback runs directly: posting and then
    // waiting there would block the very thread that has to run the posted work.
    if (actor == nullptr || actor->isCurrentThread()) {
        progress(message);
        return;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    // Capturing by reference holds because finished.get() keeps this frame alive until the posted
    // work has settled the promise.
    actor->post([&] {
        try {
            progress(message);
            done.set_value();
        } catch (...) {
            // Carries an exception of the callback back to the waiting thread, where get() throws
            // it again; without it the wait would not end with the callback's own error.
            done.set_exception(std::current_exception());
        }
    });
    finished.get();
}

std::string decimal(std::int64_t value) { return std::to_string(value); }

} // namespace

// Builds the whole document in memory before writing it. Without `characterBoxes` the pages go in
// as they are; with them, each page is first restored into a copy, so the caller's pages stay
// unchanged but a second set is held in memory meanwhile.
void LocalDoclingProcessing::writeEnrichmentDocument(const fs::path& destination, std::string_view conversion,
                                                     const BookStructureDocument& structure,
                                                     const std::vector<BookFigureUpsert>& figures,
                                                     const std::vector<AppleOCRPage>& ocrPages,
                                                     const DoclingPageLayoutRun& run,
                                                     const PageCharacterBoxes* characterBoxes) {
    if (!characterBoxes) {
        files::writeFileAtomically(destination, makeEnrichmentDocument(conversion, structure, figures, ocrPages, run));
        return;
    }
    std::vector<AppleOCRPage> whole;
    whole.reserve(ocrPages.size());
    for (const auto& page : ocrPages) whole.push_back(characterBoxes->restored(page));
    files::writeFileAtomically(destination, makeEnrichmentDocument(conversion, structure, figures, whole, run));
}

// Lets the writer fill a scratch file, then reads it back and passes the text to materialize.
// LocalDoclingProcessor goes the other way, its materialize calling materializeWritten, so making
// its materializeWritten call materialize would recurse without end.
LocalDoclingBundle LocalDoclingProcessing::materializeWritten(const fs::path& baseDocument,
                                                              const EnrichmentWriter& writeEnrichment,
                                                              std::string_view conversion,
                                                              std::vector<fs::path> temporaryDirectories,
                                                              std::stop_token stop) {
    const files::WorkFolder folder("Enrichment", "Tomelet-");
    const auto file = folder.path() / "enrichment.json";
    writeEnrichment(file);
    return materialize(baseDocument, files::readFile(file), conversion, std::move(temporaryDirectories), stop);
}

LocalDoclingProcessor::LocalDoclingProcessor(LocalProcessingProfile profile, DoclingRuntime runtime,
                                             std::function<std::string()> pageLayoutPromptVersion)
    : profile_(std::move(profile)), runtime_(std::move(runtime)),
      pageLayoutPromptVersion_(std::move(pageLayoutPromptVersion)) {}

// Built on the first call and kept for the life of the process, so the profile read at that moment
// stays in force.
LocalDoclingProcessor& LocalDoclingProcessor::shared() {
    static LocalDoclingProcessor processor(LocalProcessingProfile::current());
    return processor;
}

DoclingLaunch LocalDoclingProcessor::scriptLaunch(const std::vector<std::string>& arguments) const {
    auto script = runtime_.scriptURL();
    auto support = runtime_.supportDirectory();
    auto cache = runtime_.cacheDirectory();
    (void)support;
    // Starts from the runtime's own environment; the assignments below replace any entry of the
    // same name.
    auto environment = runtime_.baseEnvironment();
    auto threads = decimal(profile_.doclingThreads);
    environment["HF_HOME"] = (cache / "huggingface").string();
    environment["XDG_CACHE_HOME"] = cache.string();
    // No GPU back end is assumed here; the numeric libraries run on the CPU.
    environment["DOCLING_DEVICE"] = "cpu";
    // The numeric libraries each read their own variable, so the same count goes under every name.
    // Setting just one could leave another library starting a thread per core and crowding the
    // pages processed in parallel.
    environment["DOCLING_NUM_THREADS"] = threads;
    environment["OMP_NUM_THREADS"] = threads;
    environment["OPENBLAS_NUM_THREADS"] = threads;
    environment["VECLIB_MAXIMUM_THREADS"] = threads;
    environment["PYTORCH_ENABLE_MPS_FALLBACK"] = "1";
    environment["TOKENIZERS_PARALLELISM"] = "false";
    return runtime_.launch(script, arguments, std::move(environment), {"docling==2.113.0"}, true);
}

void LocalDoclingProcessor::runScript(const std::vector<std::string>& arguments, std::stop_token stop) const {
    runDoclingChild(scriptLaunch(arguments), stop);
}

// Fails in two ways with the same error: at once when there is no interpreter, or after the
// self-test when the script ran and failed.
void LocalDoclingProcessor::verifyRuntime(std::stop_token stop) const {
    if (!runtime_.pythonURL()) throw TomeletError::localDoclingRuntimeUnavailable();
    // "--help" would only prove that the interpreter starts; the self-test also
    // imports the converter's libraries, so a runtime missing one is found here.
    try {
        runScript({"self-test"}, stop);
    } catch (const TomeletError& error) {
        // Only a failed script is turned into "runtime unavailable". Any other TomeletError is
        // rethrown unchanged, and exceptions of other types pass this handler by, so their cause
        // isn't hidden.
        if (error.errorCase() == TomeletError::Case::localDoclingFailed) {
            throw TomeletError::localDoclingRuntimeUnavailable();
        }
        throw;
    }
}

// The numbers come from the profile, so one profile sets both the thread count given here and the
// one in the environment of scriptLaunch. The two must agree, or the script and its libraries
// would size their pools differently.
std::vector<std::string> LocalDoclingProcessor::convertArguments(const fs::path& pdf, const std::string& title,
                                                                 const fs::path& base, const fs::path& metadata) const {
    return {
        "convert",
        "--input", pdf.string(),
        "--output", base.string(),
        "--metadata", metadata.string(),
        // One item, so a title that begins with "-" can't be read as an option.
        "--title=" + title,
        "--threads", decimal(profile_.doclingThreads),
        "--ocr-batch-size", decimal(profile_.ocrBatchSize),
        "--layout-batch-size", decimal(profile_.layoutBatchSize),
        "--table-batch-size", decimal(profile_.tableBatchSize),
        "--queue-size", decimal(profile_.queueSize),
    };
}

// The limit grows with the book: 300 pages give the base plus 300 times the share per page. The
// PDF is opened here just to count its pages.
std::chrono::seconds LocalDoclingProcessor::conversionTimeLimit(const fs::path& pdf) const {
    // Stays 0 when the PDF can't be opened, which leaves the base time alone, long enough for the
    // script to start and report the problem.
    int pages = 0;
    try {
        pages = pdf::Document::open(pdf)->pageCount();
    } catch (const Error&) {
        // Unreadable here: the script reports what is wrong with it.
    }
    return conversionTimeLimit_.base + conversionTimeLimit_.perPage * std::max(pages, 0);
}

LocalDoclingConversion LocalDoclingProcessor::convert(const fs::path& pdf, const std::string& title,
                                                      const std::function<void(const std::string&)>& progress,
                                                      std::stop_token stop) {
    return convertWith(pdf, title, {}, progress, stop);
}

// Differs from convert by a single extra argument; folder, time limit and progress messages are
// those of convertWith.
LocalDoclingConversion LocalDoclingProcessor::convertUsingRecognisedLines(
    const fs::path& pdf, const std::string& title, const fs::path& recognisedLines,
    const std::function<void(const std::string&)>& progress, std::stop_token stop) {
    // One item, so a path that begins with "-" can't be read as an option.
    return convertWith(pdf, title, {"--recognised-lines=" + recognisedLines.string()}, progress, stop);
}

LocalDoclingConversion LocalDoclingProcessor::convertWith(const fs::path& pdf, const std::string& title,
                                                          const std::vector<std::string>& moreArguments,
                                                          const std::function<void(const std::string&)>& progress,
                                                          std::stop_token stop) {
    report(progress, localized("ローカルDoclingランタイムを準備しています（初回のみ）"));
    // The folder stays with this local owner while the child runs, so an exception on the way
    // doesn't leave the caller holding a path to a half-finished conversion.
    auto folder = files::WorkFolder::adopt(runtime_.makeTemporaryDirectory());
    auto base = folder.path() / "base.json";
    auto metadata = folder.path() / "conversion.json";
    report(progress, localizedFormat(platformTexts::doclingConversionProgress, {profile_.doclingThreads}));
    auto arguments = convertArguments(pdf, title, base, metadata);
    // Extra arguments come after the complete fixed list, so they can't come between an option and
    // its value.
    arguments.insert(arguments.end(), moreArguments.begin(), moreArguments.end());
    runDoclingChild(scriptLaunch(arguments), stop, conversionTimeLimit(pdf));
    LocalDoclingConversion conversion;
    conversion.baseDocumentURL = base;
    conversion.metadataURL = metadata;
    // Released last, once the child has ended without an exception. From here the receiver of the
    // result owns the folder, and both paths above point into it.
    conversion.temporaryDirectory = folder.release();
    return conversion;
}

// Writes into the caller's folder, which remains the caller's to remove. No value means that there
// is nothing to replace the original PDF with. As the presence of pages.pdf is the signal, the
// folder must not already hold a file of that name.
std::optional<fs::path> LocalDoclingProcessor::splitSpreads(const fs::path& pdf, const fs::path& folder,
                                                            std::stop_token stop) {
    const auto pages = folder / "pages.pdf";
    const auto map = folder / "spreads.json";
    runDoclingChild(scriptLaunch({"split-spreads", "--input", pdf.string(), "--output", pages.string(), "--metadata",
                                  map.string()}),
                    stop, conversionTimeLimit(pdf));
    // The script writes the PDF only when some page is a spread.
    std::error_code error;
    // The overload with an error code gives false for a missing file instead of throwing, so a
    // book without spreads is an ordinary outcome.
    if (!fs::is_regular_file(pages, error)) return std::nullopt;
    return pages;
}

DoclingEnrichmentContext LocalDoclingProcessor::enrichmentContext() const {
    DoclingEnrichmentContext context;
    context.maximumPageConcurrency = profile_.pageConcurrency;
    // Calling an empty std::function would throw, so a processor built without the callback
    // reports an empty version instead.
    context.pageLayoutPromptVersion = pageLayoutPromptVersion_ ? pageLayoutPromptVersion_() : std::string();
    // Taken anew at each call, so two documents made from the same input can differ in their time.
    context.generatedAt = std::chrono::system_clock::now();
    return context;
}

std::string LocalDoclingProcessor::makeEnrichmentDocument(std::string_view conversion,
                                                          const BookStructureDocument& structure,
                                                          const std::vector<BookFigureUpsert>& figures,
                                                          const std::vector<AppleOCRPage>& ocrPages,
                                                          const DoclingPageLayoutRun& run) {
    return makeDoclingEnrichmentDocument(conversion, structure, figures, ocrPages, run, enrichmentContext());
}

// Hands the destination and the character boxes straight to the writer, where
// makeEnrichmentDocument returns the text as one string. Both take their settings from
// enrichmentContext, so a new setting added there reaches the two alike.
void LocalDoclingProcessor::writeEnrichmentDocument(const fs::path& destination, std::string_view conversion,
                                                    const BookStructureDocument& structure,
                                                    const std::vector<BookFigureUpsert>& figures,
                                                    const std::vector<AppleOCRPage>& ocrPages,
                                                    const DoclingPageLayoutRun& run,
                                                    const PageCharacterBoxes* characterBoxes) {
    writeDoclingEnrichmentDocument(destination, conversion, structure, figures, ocrPages, run, enrichmentContext(),
                                   characterBoxes);
}

LocalDoclingBundle LocalDoclingProcessor::materialize(const fs::path& baseDocument, std::string_view enrichment,
                                                      std::string_view conversion,
                                                      std::vector<fs::path> temporaryDirectories,
                                                      std::stop_token stop) {
    // Wraps the finished text as a writer so that both entry points share one path. The lambda
    // refers to `enrichment`, which holds because the writer is called before materializeWritten
    // returns.
    return materializeWritten(
        baseDocument, [&](const fs::path& file) { files::writeFileAtomically(file, enrichment); }, conversion,
        std::move(temporaryDirectories), stop);
}

LocalDoclingBundle LocalDoclingProcessor::materializeWritten(const fs::path& baseDocument,
                                                             const EnrichmentWriter& writeEnrichment,
                                                             std::string_view conversion,
                                                             std::vector<fs::path> temporaryDirectories,
                                                             std::stop_token stop) {
    auto folder = files::WorkFolder::adopt(runtime_.makeTemporaryDirectory());
    LocalDoclingBundle bundle;
    // The base document is referred to where it lies, not copied into the new folder, so the
    // directory that holds it has to outlive the bundle.
    bundle.baseDocumentURL = baseDocument;
    bundle.enrichmentURL = folder.path() / "enrichment.json";
    bundle.documentURL = folder.path() / "document.json";
    auto metadata = folder.path() / "materialization.json";
    bundle.analyticsRootURL = folder.path() / "analytics-root.ndjson";
    bundle.analyticsPagesURL = folder.path() / "analytics-pages.ndjson";

    // Must come before the script starts, since "enrich" reads this file. If the writer throws, no
    // child is launched.
    writeEnrichment(bundle.enrichmentURL);
    runScript(
        {
            "enrich",
            "--base", baseDocument.string(),
            "--enrichment", bundle.enrichmentURL.string(),
            "--output", bundle.documentURL.string(),
            "--metadata", metadata.string(),
            "--analytics-root", bundle.analyticsRootURL.string(),
            "--analytics-pages", bundle.analyticsPagesURL.string(),
        },
        stop);

    // Read only after the script has ended, as the script is what writes it. The same text serves
    // twice: joined with the conversion's metadata for the pipeline document, and parsed below for
    // the schema fields.
    auto materialization = files::readFile(metadata);
    bundle.pipeline = makeDoclingPipelineDocument(conversion, materialization);
    auto object = json::parse(materialization);
    if (!object.is_object() || object.empty()) throw TomeletError::invalidDoclingDocument();
    auto name = object.find("schema_name");
    auto version = object.find("schema_version");
    // Both fields must be present and be strings before they are taken out: a schema_version of 1
    // given as a number is refused just like a missing one.
    if (name == object.end() || !name->is_string() || version == object.end() || !version->is_string()) {
        throw TomeletError::invalidDoclingDocument();
    }
    bundle.schemaName = name->get<std::string>();
    bundle.schemaVersion = version->get<std::string>();
    bundle.temporaryDirectories = std::move(temporaryDirectories);
    // The new folder joins the list last, after the caller's directories, and is released only
    // when every check has passed. Whoever receives the bundle then has all the directories to
    // clean up in one list.
    bundle.temporaryDirectories.push_back(folder.release());
    return bundle;
}

} // namespace tomelet
