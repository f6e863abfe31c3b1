// The options of the `books` subcommands: what is accepted, how selectors
// split, and every refusal as the built program reports it.
#include "agent/regeneration/books_command_options.h"

#include "agent_cli.h"
#include "model/tomelet_agent_error.h"

#include <gtest/gtest.h>

namespace tomelet::TomeletAgentCLI {
namespace {

namespace fs = std::filesystem;

// Adds the leading "books" word and goes through the same two steps, parseInvocation and then
// parse, so the tests below list only what follows it. A refusal would surface as an exception.
BooksCommandOptions parsed(std::vector<std::string> words) {
    words.insert(words.begin(), "books");
    return BooksCommandOptions::parse(parseInvocation(words));
}

// Titles may contain commas, so a comma separates selectors only if each non-empty piece is a UUID
// and there are at least two of them. Otherwise the value stays one selector: "Art, Science" is
// one title, and a UUID followed by ",Science" is not split either.
TEST(BooksCommandOptions, SelectorsSplitOnlyWhenEveryPieceIsAUUID) {
    const std::string a = "0F8FAD5B-D9CB-469F-A165-70867728950E";
    const std::string b = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
    const struct {
        std::string value;
        std::vector<std::string> selectors;
    } cases[] = {
        {a + "," + b, {a, b}},
        {" " + a + " ,\t" + b + ",", {a, b}},  // blanks trimmed, empty pieces dropped
        {a + ",", {a + ","}},                  // one piece: the whole value
        {"Art, Science", {"Art, Science"}},
        {a + ",Science", {a + ",Science"}},
        {"  \t ", {}},
        {"\nx\n", {"\nx\n"}},  // line breaks are not trimmed
    };
    for (const auto& c : cases) EXPECT_EQ(BooksCommandOptions::splitSelector(c.value), c.selectors) << c.value;
    // The results of all values are joined in order: "x" stays whole, the pair gives two selectors
    // and the blank value gives none, three in total.
    EXPECT_EQ(BooksCommandOptions::parseSelectors({"x", a + "," + b, " "}), (std::vector<std::string>{"x", a, b}));
}

TEST(BooksCommandOptions, AcceptedCombinations) {
    // 16 is the upper limit and still accepted; 17 is refused in the table further down.
    auto options = parsed({"relayout", "--book", "T", "--page-layout-concurrency", "16"});
    EXPECT_EQ(options.pageLayoutConcurrency, 16);
    EXPECT_EQ(options.commandKey(), "relayout");
    // A leading plus sign is accepted as part of the number.
    EXPECT_EQ(parsed({"regenerate", "--all", "--page-layout-concurrency", "+3"}).pageLayoutConcurrency, 3);
    // Left without a value when the option is absent, so "not given" stays distinct from any
    // number.
    EXPECT_FALSE(parsed({"regenerate", "--all"}).pageLayoutConcurrency);

    // A blank --book beside --all counts as not given.
    auto all = parsed({"restructure", "--all", "--book", "  "});
    EXPECT_TRUE(all.all);
    EXPECT_TRUE(all.selectors.empty());

    auto refigure = parsed({"refigure", "--book", "T", "--dry-run", "--output-dir", "d", "--pages", "10-12,3"});
    EXPECT_EQ(refigure.dryRunOutputDirectory, "d");
    // Ranges include both ends and the order of the pieces does not matter: "10-12,3" gives 3, 10,
    // 11 and 12.
    EXPECT_EQ(refigure.pages, PageSet({3, 10, 11, 12}));
    EXPECT_EQ(refigure.commandKey(), "refigure --dry-run");
    // The option keeps the text as typed, "d", and dryRunOutputFolder resolves it against the
    // current directory.
    EXPECT_EQ(refigure.dryRunOutputFolder(), fs::current_path() / "d");

    auto journaled = parsed({"reembed", "--all", "--results", "a/../r.ndjson", "--resume", "--stop-file", "./s"});
    // Relative paths come out absolute and tidied: "a/.." cancels out and "./" disappears.
    EXPECT_EQ(journaled.resultsFile, fs::current_path() / "r.ndjson");
    EXPECT_EQ(journaled.stopFile, fs::current_path() / "s");
    EXPECT_TRUE(journaled.resume);
    EXPECT_TRUE(parsed({"reembed", "--all", "--results", "/tmp/r"}).resultsFile);  // records without resuming
}

// Every refusal ends the program with 64 before anything else happens:
// nothing on standard output, one "tomelet: " line.
TEST(BooksCommandOptions, RefusalsAsTheProgramReportsThem) {
    // Expected in full for a bare "books", where there is no subcommand to name in a narrower
    // message.
    const std::string usage =
        "Usage: books regenerate|relayout|restructure|refigure|reembed --book <id|title> [--book <id|title> ...] | "
        "--all [--skip-v2] [--page-layout-concurrency <1-16>] [--results <file.ndjson> [--resume]] [--stop-file "
        "<path>]; books regenerate|relayout|restructure|refigure ... --dry-run --output-dir <dir> [--pages <range> "
        "(relayout only)]";
    // Shared by three cases: 0 and 17 lie just outside the limits, and "8x" shows that a number
    // with trailing characters is refused, not read as 8.
    const std::string range = "--page-layout-concurrency must be in 1...16";
    // Several rows break more than one rule, so they also fix the order of the checks. For
    // reembed, an output directory is answered with "has no --dry-run" and not with the message
    // about the missing flag. An empty --output-dir counts as not given.
    const struct {
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {{"books"}, usage},
        {{"books", "relayout", "--all", "--book", "T"}, "books relayout requires --book <id|title> (repeatable) or --all"},
        {{"books", "relayout"}, "books relayout requires --book <id|title> (repeatable) or --all"},
        {{"books", "relayout", "--book", " "}, "books relayout requires --book <id|title> (repeatable) or --all"},
        // The selection message wins over a dry-run one.
        {{"books", "refigure", "--output-dir", "d"}, "books refigure requires --book <id|title> (repeatable) or --all"},
        {{"books", "relayout", "--all", "--page-layout-concurrency", "0"}, range},
        {{"books", "relayout", "--all", "--page-layout-concurrency", "17"}, range},
        {{"books", "relayout", "--all", "--page-layout-concurrency", "8x"}, range},
        {{"books", "restructure", "--all", "--dry-run", "--output-dir", "d", "--pages", "1"},
         "--pages is only available for books relayout --dry-run and books refigure --dry-run"},
        {{"books", "reembed", "--all", "--output-dir", "d"}, "books reembed has no --dry-run"},
        {{"books", "regenerate", "--all", "--output-dir", "d"},
         "books regenerate --dry-run requires --output-dir <dir>, and --output-dir/--pages require --dry-run"},
        {{"books", "relayout", "--all", "--dry-run"},
         "books relayout --dry-run requires --output-dir <dir>, and --output-dir/--pages require --dry-run"},
        {{"books", "relayout", "--all", "--dry-run", "--output-dir", ""},
         "books relayout --dry-run requires --output-dir <dir>, and --output-dir/--pages require --dry-run"},
        {{"books", "refigure", "--all", "--resume"}, "books refigure --resume requires --results <file.ndjson>"},
    };
    // One runner serves all cases; each call to run is judged only by the result it returns.
    testing::AgentCLI cli;
    for (const auto& c : cases) {
        auto result = cli.run(c.arguments);
        EXPECT_EQ(result.exitCode, 64) << c.message;
        EXPECT_EQ(result.standardOutput, "") << c.message;
        // Compares the whole of standard error, so an additional line would fail as well as a
        // wrong one.
        EXPECT_EQ(result.standardError, "tomelet: " + c.message + "\n");
    }
}

} // namespace
} // namespace tomelet::TomeletAgentCLI
