// The options of the `books` subcommands, checked before any book is
// touched, and the ordered list of stored books they select.
#pragma once

#include "agent/cli/invocation.h"
#include "agent/readmodel/page_selection.h"
#include "model/book.h"
#include "pagelayout/docling_page_layout_analyzer.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tomelet {
class TomeletContentRepository;
}

namespace tomelet::TomeletAgentCLI {

struct BooksCommandOptions {
    // "regenerate", "relayout", "restructure", "refigure" or "reembed".
    std::string subcommand{};
    std::vector<std::string> selectors{};
    bool all = false;
    bool skipV2 = false;
    // 1...16; absent: the processing profile decides.
    std::optional<std::int64_t> pageLayoutConcurrency{};
    // The --output-dir text verbatim; present exactly for a dry run.
    std::optional<std::string> dryRunOutputDirectory{};
    // The --pages of a relayout or refigure dry run; absent: every page.
    PageSelection pages{};
    // Absolute and without "." or ".." segments.
    std::optional<std::filesystem::path> resultsFile{};
    bool resume = false;
    std::optional<std::filesystem::path> stopFile{};

    friend bool operator==(const BooksCommandOptions&, const BooksCommandOptions&) = default;

    // Throws TomeletAgentError::invalidArguments (or the page grammar's
    // invalidPageRange) with the first fault, checked in a fixed order.
    static BooksCommandOptions parse(const Invocation& invocation);
    // The selectors of every --book value, in command-line order.
    static std::vector<std::string> parseSelectors(const std::vector<std::string>& values);
    // Two or more canonical UUIDs joined by commas are split; anything else
    // is one selector trimmed of spaces and tabs (none when blank).
    static std::vector<std::string> splitSelector(std::string_view value);

    bool isDryRun() const { return dryRunOutputDirectory.has_value(); }
    // The subcommand, with " --dry-run" for a dry run: what the results
    // journal tells runs apart by.
    std::string commandKey() const;
    // The dry run's output folder: absolute, standardised. Only for a dry run.
    std::filesystem::path dryRunOutputFolder() const;
    // For a dry run, throws TomeletAgentError::invalidArguments naming the
    // output folder when it, or a folder above it, exists as something other
    // than a folder: every book would fail writing there the same way.
    void checkDryRunOutputFolder() const;
};

// A path as given on the command line made absolute against the current
// folder, with "." and ".." resolved away.
std::filesystem::path standardizedLocation(std::string_view text);

// The books to process, in order: every book of the backend service's list
// with --all, else the one book each selector names (a book named twice runs
// once). Throws the list's failure and the selectors' bookNotFound or
// ambiguousBook.
std::vector<Book> resolveBookSelection(const BooksCommandOptions& options, TomeletContentRepository& repository,
                                       std::stop_token stop = {});

// The page-layout analyzer of a relayout or regenerate run: the option's
// width, else the processing profile's (never below 1), over the selected
// language model and the shared page-layout cache.
std::shared_ptr<pagelayout::DoclingPageLayoutAnalyzer> pageLayoutConcurrency(const BooksCommandOptions& options);

} // namespace tomelet::TomeletAgentCLI
