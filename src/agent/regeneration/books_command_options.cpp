/*
 * Turns the parsed command line into checked options, and those into the list of books and the
 * page-layout analyzer a run uses. parse applies its rules in sequence and throws at the first one
 * broken, so a dry run always has a non-empty output folder and --resume always has a results
 * file. Whether a run is dry is not stored separately: isDryRun, commandKey and the folder methods
 * all go by the presence of the output directory. resolveBookSelection then matches the selectors
 * against the repository's list.
 */
#include "agent/regeneration/books_command_options.h"

#include "agent/readmodel/book_resolution.h"
#include "library/library_pipeline.h"
#include "library/tomelet_content_repository.h"
#include "local/local_processing_profile.h"
#include "model/tomelet_agent_error.h"
#include "pagelayout/docling_page_layout_cache.h"
#include "pagelayout/page_layout_completion.h"
#include "platform/core/uuid.h"

#include <algorithm>
#include <set>

namespace tomelet::TomeletAgentCLI {

namespace fs = std::filesystem;

namespace {

// Shown only for a missing or unknown subcommand; the other faults have messages of their own.
constexpr const char* kUsage =
    "Usage: books regenerate|relayout|restructure|refigure|reembed --book <id|title> [--book <id|title> ...] | --all "
    "[--skip-v2] [--page-layout-concurrency <1-16>] [--results <file.ndjson> [--resume]] [--stop-file <path>]; "
    "books regenerate|relayout|restructure|refigure ... --dry-run --output-dir <dir> [--pages <range> (relayout "
    "only)]";

bool isSubcommand(const std::string& word) {
    return word == "regenerate" || word == "relayout" || word == "restructure" || word == "refigure" ||
           word == "reembed";
}

// Spaces and tabs only: a line break inside a value is never trimmed away.
std::string_view trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

} // namespace

// A title may contain commas, so the value is split only when each non-empty piece is a UUID.
// "Salt, Fat" stays one selector, while two UUIDs joined by a comma become two, even with blanks
// around them or a doubled comma between them.
std::vector<std::string> BooksCommandOptions::splitSelector(std::string_view value) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // With <=, the empty text after a final comma gets a pass as well; `start` then becomes size +
    // 1 and the loop ends.
    while (start <= value.size()) {
        std::size_t comma = value.find(',', start);
        if (comma == std::string_view::npos) comma = value.size();
        auto piece = trimmed(value.substr(start, comma - start));
        if (!piece.empty()) pieces.emplace_back(piece);
        start = comma + 1;
    }
    if (pieces.size() >= 2 && std::all_of(pieces.begin(), pieces.end(), [](const std::string& p) { return isUUID(p); }))
        return pieces;
    auto whole = trimmed(value);
    // A blank value adds no selector, so --book " " alone is refused by parse as if --book were
    // absent.
    if (whole.empty()) return {};
    return {std::string(whole)};
}

// Duplicates are kept here; resolveBookSelection drops them once it knows the book ids.
std::vector<std::string> BooksCommandOptions::parseSelectors(const std::vector<std::string>& values) {
    std::vector<std::string> selectors;
    for (const auto& value : values) {
        for (auto& selector : splitSelector(value)) selectors.push_back(std::move(selector));
    }
    return selectors;
}

// The normalisation works on the text alone, so the path need not exist and symbolic links are not
// looked up: /a/b/../out becomes /a/out even when b is a link.
fs::path standardizedLocation(std::string_view text) {
    return fs::absolute(fs::path(std::string(text))).lexically_normal();
}

BooksCommandOptions BooksCommandOptions::parse(const Invocation& invocation) {
    BooksCommandOptions options;
    if (!invocation.subcommand || !isSubcommand(*invocation.subcommand))
        throw TomeletAgentError::invalidArguments(kUsage);
    options.subcommand = *invocation.subcommand;
    const std::string books = "books " + options.subcommand;

    options.all = invocation.hasFlag("all");
    if (auto it = invocation.repeatedOptions.find("book"); it != invocation.repeatedOptions.end())
        options.selectors = parseSelectors(it->second);
    // Holds in both wrong cases: --all together with a selector (true == true), and neither of
    // them (false == false).
    if (options.all == !options.selectors.empty())
        throw TomeletAgentError::invalidArguments(books + " requires --book <id|title> (repeatable) or --all");

    options.skipV2 = invocation.hasFlag("skip-v2");

    // Left unset when the option is absent, so that pageLayoutConcurrency can tell "not given"
    // from a chosen width and use the profile.
    if (invocation.option("page-layout-concurrency"))
        options.pageLayoutConcurrency = invocation.intOption("page-layout-concurrency", 1, 1, 16);

    const bool dryRun = invocation.hasFlag("dry-run");
    const auto outputDirectory = invocation.option("output-dir");
    const auto pages = invocation.option("pages");
    // Any one of the three options triggers these checks, so --pages or --output-dir without
    // --dry-run is refused instead of being silently ignored.
    if (dryRun || outputDirectory || pages) {
        if (options.subcommand == "reembed") throw TomeletAgentError::invalidArguments("books reembed has no --dry-run");
        if (pages && options.subcommand != "relayout" && options.subcommand != "refigure")
            throw TomeletAgentError::invalidArguments(
                "--pages is only available for books relayout --dry-run and books refigure --dry-run");
        if (!dryRun || !outputDirectory || outputDirectory->empty())
            throw TomeletAgentError::invalidArguments(
                books + " --dry-run requires --output-dir <dir>, and --output-dir/--pages require --dry-run");
        // From here on isDryRun() is true.
        options.dryRunOutputDirectory = *outputDirectory;
        if (pages) options.pages = TomeletDoclingProjection::parsePages(std::string_view(*pages));
    }

    if (auto results = invocation.option("results")) options.resultsFile = standardizedLocation(*results);
    options.resume = invocation.hasFlag("resume");
    // Resuming reads the completed books from the results file, so without one there is nothing to
    // go by.
    if (options.resume && !options.resultsFile)
        throw TomeletAgentError::invalidArguments(books + " --resume requires --results <file.ndjson>");
    if (auto stop = invocation.option("stop-file")) options.stopFile = standardizedLocation(*stop);
    return options;
}

// The journal compares this text exactly with what earlier runs wrote; changing its form would
// make --resume run books again that are already completed.
std::string BooksCommandOptions::commandKey() const {
    return isDryRun() ? subcommand + " --dry-run" : subcommand;
}

fs::path BooksCommandOptions::dryRunOutputFolder() const {
    return standardizedLocation(dryRunOutputDirectory.value_or(std::string{}));
}

void BooksCommandOptions::checkDryRunOutputFolder() const {
    if (!isDryRun()) return;
    const fs::path folder = dryRunOutputFolder();
    // Walks from the folder up to the root. For /data/out.txt/run, where out.txt is a regular
    // file, the first pass finds nothing at the full path and the second stops at out.txt, which
    // the message then names. Links are followed, so a link to a folder passes.
    for (fs::path part = folder;; part = part.parent_path()) {
        std::error_code error;
        const auto status = fs::status(part, error);
        // Missing parts are made by the run; other failures are its own.
        if (fs::exists(status) && !fs::is_directory(status)) {
            std::string message = "--output-dir is not a folder: " + folder.string();
            if (part != folder) message += " (" + part.string() + " is not a folder)";
            throw TomeletAgentError::invalidArguments(message);
        }
        // The root is its own parent, which is what ends the walk.
        if (part == part.parent_path() || part.empty()) break;
    }
}

std::vector<Book> resolveBookSelection(const BooksCommandOptions& options, TomeletContentRepository& repository,
                                       std::stop_token stop) {
    auto books = repository.fetchBooks(stop).first;
    if (options.all) return books;
    // Selectors name books as in every other command, cached titles included.
    const auto cached = TomeletAgentLibrary().books();
    std::vector<Book> selected;
    std::set<std::string> seen;
    for (const auto& selector : options.selectors) {
        Book book = resolveBook(selector, books, cached);
        // Compared by book id and not by selector text, since a title and an id can name the same
        // book. The first mention sets its place in the order.
        if (seen.insert(book.id).second) selected.push_back(std::move(book));
    }
    return selected;
}

std::shared_ptr<pagelayout::DoclingPageLayoutAnalyzer> pageLayoutConcurrency(const BooksCommandOptions& options) {
    auto analyzer = std::make_shared<pagelayout::DoclingPageLayoutAnalyzer>();
    const std::int64_t width = options.pageLayoutConcurrency
                                   ? *options.pageLayoutConcurrency
                                   : LocalProcessingProfile::current().pageLayoutAIConcurrency;
    // A profile width of 0 or less becomes 1.
    analyzer->maximumConcurrency = std::max<std::int64_t>(1, width);
    analyzer->completion = std::make_shared<pagelayout::SelectedProviderPageLayoutCompletion>();
    // The analyzer is new for each call, but it points to the one shared cache.
    analyzer->cache = &pagelayout::DoclingPageLayoutCache::shared();
    analyzer->transientRetryDelays = libraryTransientRetryDelays();
    return analyzer;
}

} // namespace tomelet::TomeletAgentCLI
