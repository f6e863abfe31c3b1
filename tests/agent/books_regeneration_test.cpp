// `books regenerate` and `books reembed` as agents run them: the built
// program against a development backend with books stored through the
// client, its request log and injected faults showing what reached it.
#include "agent_cli.h"
#include "dev_backend_fixture.h"
#include "dev_model_fixture.h"
#include "stored_books.h"

#include "platform/core/files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

namespace tomelet {
namespace {

namespace fs = std::filesystem;
using testing::AgentCLI;
using testing::AgentCLIResult;
using testing::DevModelProcess;
using testing::expectDiagnosticLines;
using testing::expectOneJSONDocument;
using testing::StoredBooks;

// Keeps the entries whose method is neither GET nor HEAD, in the log's order, so an empty result
// means the log holds no request that could have changed the backend. An entry without a method
// reads as an empty string and counts as a write.
std::vector<nlohmann::json> writesIn(const nlohmann::json& log) {
    std::vector<nlohmann::json> writes;
    for (const auto& entry : log) {
        if (entry.value("method", "") != "GET" && entry.value("method", "") != "HEAD") writes.push_back(entry);
    }
    return writes;
}

// Looks at the direct children and takes the last part of their paths, without entering
// subfolders. A directory iterator gives entries in no fixed order, so the set lets a test compare
// the whole content of a folder at once. A folder that doesn't exist throws and fails the test.
std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// Every run: one summary document on standard output (or nothing), and
// every standard error line a "tomelet: " line.
nlohmann::json summaryOf(const AgentCLIResult& result) {
    expectDiagnosticLines(result.standardError);
    return expectOneJSONDocument(result.standardOutput);
}

// The books client and the command line both point at the fixture's backend, so whatever a run
// sends lands in the log that the tests read. GoogleTest builds a new fixture object for each
// test, which gives each one its own scratch folder.
class BooksRegenerationTest : public testing::DevBackendTest {
protected:
    // The base class is constructed before the members, so backend() can be asked for its address
    // here and in the initialiser of books.
    BooksRegenerationTest() : cli(backend().baseURL()) {}

    // The book list answered once with books the backend would never hand
    // out itself: a stored book's record under other ids and titles.
    void answerBookListWith(const std::vector<std::pair<std::string, std::string>>& listed) {
        // The template is stored and read back first, so that the listed entries have the shape
        // the backend really serves; just the id and the title are replaced. Pages and processing
        // are left out because the record is all that is needed.
        const auto stored = books.store({.title = "template", .uploadPages = false, .process = false});
        const auto record = books.api().fetchBook(stored.id).toJSON();
        // Drops the requests made while storing the template. A test that afterwards expects no
        // writes would otherwise count those as the command's own.
        backend().clearLog();
        nlohmann::json list = nlohmann::json::array();
        for (const auto& [id, title] : listed) {
            auto entry = record;
            entry["id"] = id;
            entry["title"] = title;
            list.push_back(entry);
        }
        // A status of 200 with a JSON content type makes the client read the body as an ordinary
        // book list. The ids exist in this answer alone, so requests about the single books meet a
        // backend that doesn't know them.
        backend().addFault({{"method", "GET"}, {"path", "/books"}, {"status", 200}, {"body", list.dump()},
                            {"headers", {{"Content-Type", "application/json"}}}});
    }

    StoredBooks books{backend().baseURL()};
    AgentCLI cli;
    testing::TemporaryDirectory scratch;
};

TEST_F(BooksRegenerationTest, DryRunFoldersAreNamedSafelyFromBookIds) {
    // The two ids stand for the two outcomes. In "a/b" the separator is replaced, which gives the
    // folder a_b. The id ".." holds no separator and would name the parent of the output folder,
    // so that book gets no folder and fails.
    answerBookListWith({{"a/b", "Slash"}, {"..", "Climb"}});
    const fs::path output = scratch / "o";
    auto result = cli.run({"books", "regenerate", "--all", "--dry-run", "--output-dir", output.string()});
    // A failed book makes the whole command exit with 1, yet both books are in the summary: 1
    // needing review and 1 failed add up to the total of 2.
    EXPECT_EQ(result.exitCode, 1) << result.standardError;
    auto summary = summaryOf(result);
    ASSERT_EQ(summary["books"].size(), 2u) << result.standardError;
    EXPECT_EQ(summary["total"], 2);
    // The first book's pipeline reports its missing source as an issue.
    EXPECT_EQ(summary["needsReview"], 1) << summary.dump();
    EXPECT_EQ(summary["failed"], 1);
    EXPECT_EQ(summary["books"][0]["outputDirectory"], (output / "a_b").lexically_normal().string());
    const auto& climb = summary["books"][1];
    EXPECT_EQ(climb["bookId"], "..");
    EXPECT_EQ(climb["status"], "failed");
    ASSERT_EQ(climb["issues"].size(), 1u);
    EXPECT_NE(climb["issues"][0].get<std::string>().find("出力フォルダー内の保存先を決められません"), std::string::npos);
    // Since no folder could be chosen, the key is left out of the result instead of being null or
    // an empty string.
    EXPECT_FALSE(climb.contains("outputDirectory"));
    EXPECT_EQ(summary["books"][0]["command"], "regenerate --dry-run");
    // Only the first book got a folder, inside the output folder; nothing
    // was written beside or above it.
    EXPECT_EQ(namesIn(output), std::set<std::string>{"a_b"});
    EXPECT_EQ(namesIn(scratch.path()), std::set<std::string>{"o"});
    EXPECT_TRUE(fs::exists(output / "a_b" / "summary.json"));
    EXPECT_NE(result.standardError.find("tomelet: [1/2] Slash [a/b]: regenerating (dry run: nothing is saved or updated)\n"),
              std::string::npos);
    // The result line names the book by its title alone, while the start line of the first book
    // also has the id in brackets. The reason after the dash is left open here, as the issue text
    // is checked above.
    EXPECT_NE(result.standardError.find("tomelet: [2/2] Climb: failed — "), std::string::npos);
    EXPECT_TRUE(writesIn(backend().log()).empty());
}

TEST_F(BooksRegenerationTest, SkipV2LeavesOutBooksOnTheFigureCatalogueAndKeepsThoseOfUnknownStatus) {
    auto onCatalogue = books.store({.title = "図表あり", .uploadPages = false, .process = false});
    auto unknown = books.store({.title = "状態不明", .uploadPages = false, .process = false});
    backend().addFault({{"method", "GET"}, {"path", "/books/" + onCatalogue.id + "/figures/status"}, {"status", 200},
                        {"body", R"({"initialized":true})"}, {"headers", {{"Content-Type", "application/json"}}}});
    // With a count of 10 the 503 is repeated, so a client that tries again doesn't get through to
    // the backend's own answer. The status therefore stays unknown, and an unknown status must not
    // be taken for "already v2".
    backend().addFault({{"method", "GET"}, {"path", "/books/" + unknown.id + "/figures/status"}, {"status", 503},
                        {"count", 10}});
    // The kept book's run fails at its first step (the retry the backend refuses).
    backend().addFault({{"method", "POST"}, {"pathSuffix", "/processing/retry"}, {"status", 409}});
    auto result = cli.run({"books", "regenerate", "--book", onCatalogue.id, "--book", unknown.id, "--skip-v2"});
    auto summary = summaryOf(result);
    EXPECT_NE(result.standardError.find("tomelet: skip 図表あり [" + onCatalogue.id + "]: the DoclingDocument is already v2\n"),
              std::string::npos);
    // The skipped book has no entry in the summary, not even as skipped; the line on standard
    // error is what tells of it.
    ASSERT_EQ(summary["books"].size(), 1u);
    EXPECT_EQ(summary["books"][0]["bookId"], unknown.id);
    EXPECT_EQ(summary["books"][0]["status"], "failed");
    EXPECT_EQ(summary["books"][0]["issues"].size(), 1u);
    // The run ended at the refused retry, before there was a page layout to report.
    EXPECT_FALSE(summary["books"][0].contains("pageLayout"));
    EXPECT_EQ(result.exitCode, 1);

    // Every selected book on the catalogue: nothing runs, total 0, exit 0.
    backend().addFault({{"method", "GET"}, {"path", "/books/" + onCatalogue.id + "/figures/status"}, {"status", 200},
                        {"body", R"({"initialized":true})"}, {"headers", {{"Content-Type", "application/json"}}}});
    // The status fault is added again just above because a fault without a count answers once, and
    // the first run has used it up.
    auto none = cli.run({"books", "regenerate", "--book", onCatalogue.id, "--skip-v2"});
    EXPECT_EQ(none.exitCode, 0) << none.standardError;
    EXPECT_EQ(summaryOf(none)["total"], 0);
}

TEST_F(BooksRegenerationTest, ReembedWithoutTheEmbeddingProgramEndsBeforeAnyRequest) {
    const fs::path alone = scratch / "bin" / "tomelet";
    fs::create_directories(alone.parent_path());
    // The command line and the application it hands the books commands to,
    // without the embedding program installed beside them.
    fs::copy_file(testing::binaryPath("tomelet"), alone);
    // Both programs are copied into the same folder, because the first hands the command to the
    // second. With the application missing, the run could end for that reason and not for the
    // missing embedding program.
    fs::copy_file(testing::binaryPath("tomelet-app"), alone.parent_path() / "tomelet-app");
    cli.setProgram(alone);
    // The selector matches no book on purpose. Were the books looked up first, the command would
    // complain about the selector; the message about the embedding program shows that this check
    // comes earlier.
    auto result = cli.run({"books", "reembed", "--book", "no such book"});
    EXPECT_EQ(result.exitCode, 64);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError,
              "tomelet: books reembed needs tomelet-mlx-embed, which is installed beside tomelet\n");
    EXPECT_TRUE(backend().logFor("GET", "/books").empty());
}

TEST_F(BooksRegenerationTest, AnOutputFolderThatIsAFileEndsTheDryRunBeforeAnyBook) {
    const auto book = books.store({.title = "出力先", .uploadPages = false, .process = false});
    const fs::path file = scratch / "README.md";
    std::ofstream(file) << "not a folder";
    struct Case {
        fs::path outputDirectory;
        std::string message;
    };
    // A path can fail to be a folder in two ways: it is a file itself, or a part above it is one.
    // In the second case the message also names the part in the way, so README.md/below is
    // reported together with README.md.
    const std::vector<Case> cases{
        {file, "--output-dir is not a folder: " + file.string()},
        {file / "below", "--output-dir is not a folder: " + (file / "below").string() + " (" + file.string() +
                             " is not a folder)"},
    };
    // The messages must read the same whatever the locale, so the texts can't come from the
    // system's translated error strings. Three locales, three subcommands and two paths make 18
    // runs.
    for (const std::optional<std::string>& locale :
         {std::optional<std::string>{}, std::optional<std::string>{"ja_JP.UTF-8"}, std::optional<std::string>{"C.UTF-8"}}) {
        // LC_ALL takes precedence over LANG, so a value inherited from the surroundings would hide
        // the locale set on the next line.
        cli.setEnvironment("LC_ALL", std::nullopt);
        cli.setEnvironment("LANG", locale);
        for (const char* subcommand : {"relayout", "restructure", "refigure"}) {
            for (const auto& c : cases) {
                SCOPED_TRACE(std::string(subcommand) + " " + c.outputDirectory.string() + " " +
                             locale.value_or("(no locale)"));
                // Storing the book has filled the log, and the check for an empty log below is
                // about this run alone.
                backend().clearLog();
                auto result = cli.run({"books", subcommand, "--book", book.id, "--dry-run", "--output-dir",
                                       c.outputDirectory.string()});
                EXPECT_EQ(result.exitCode, 64);
                EXPECT_EQ(result.standardOutput, "");
                EXPECT_EQ(result.standardError, "tomelet: " + c.message + "\n");
                // No book was looked up, let alone started.
                EXPECT_TRUE(backend().log().empty()) << backend().log().dump();
            }
        }
    }
}

TEST_F(BooksRegenerationTest, AFailingEmbeddingProgramGivesPrefixedLinesAndOneLineIssues) {
    // A book with one chunk to embed: the stored enrichment's first page
    // gets a chunk, so the run reaches the embedding program.
    const auto book = books.store({.title = "埋め込み"});
    const auto& processed = testing::processedDocument(testing::StoredBookSpec::defaultSource(), "埋め込み");
    auto enrichment = nlohmann::json::parse(files::readFile(processed.enrichment));
    // Indexing past the end of a non-const JSON array adds elements, so without this check an
    // empty list would get an invented page instead of stopping the test.
    ASSERT_FALSE(enrichment["apple_ocr_pages"].empty());
    enrichment["apple_ocr_pages"][0]["chunks"] = nlohmann::json::array({{{"text", "川の流れ"}}});
    // The bundle is the test's own object, and its enrichment path is turned to the edited file in
    // the scratch folder. The processed document's files stay as they are for other users of them.
    auto bundle = processed.bundle();
    bundle.enrichmentURL = scratch / "enrichment.json";
    files::writeFileAtomically(bundle.enrichmentURL, enrichment.dump());
    books.api().uploadDoclingBundle(book.id, bundle, std::nullopt);
    const fs::path bin = scratch / "bin";
    fs::create_directories(bin);
    fs::copy_file(testing::binaryPath("tomelet"), bin / "tomelet");
    fs::copy_file(testing::binaryPath("tomelet-app"), bin / "tomelet-app");
    cli.setProgram(bin / "tomelet");
    const fs::path journal = scratch / "results.ndjson";
    struct Case {
        std::string standardError;  // what the stand-in embedding program writes before it exits with 1
        std::string issueEnd;
    };
    // The program's lines are joined by "; " and the last line feed is dropped: "a\nb\n" becomes
    // "a; b". With no output at all the issue still ends in "exited with 1: ", including the
    // blank.
    const std::vector<Case> cases{
        {"x\n", "exited with 1: x"},
        {"a\nb\n", "exited with 1: a; b"},
        {"", "exited with 1: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.standardError);
        {
            // The enclosing block closes the stream before the run, so that the script is complete
            // on disk when it is started.
            std::ofstream program(bin / "tomelet-mlx-embed");
            // The script reads its whole input before it exits, so the parent can finish writing
            // and meets the exit status, not a broken pipe. The text goes into a single-quoted
            // printf format, so a new case must not hold a quote, percent sign or backslash.
            program << "#!/bin/sh\ncat >/dev/null\nprintf '" << c.standardError << "' >&2\nexit 1\n";
        }
        // A file made by ofstream has no execute permission, and the script couldn't be started
        // without it.
        fs::permissions(bin / "tomelet-mlx-embed", fs::perms::owner_all);
        auto result = cli.run({"books", "reembed", "--book", book.id, "--results", journal.string()});
        EXPECT_EQ(result.exitCode, 1) << result.standardError;
        auto summary = summaryOf(result);
        ASSERT_EQ(summary["books"].size(), 1u) << result.standardError;
        EXPECT_EQ(summary["books"][0]["status"], "failed");
        ASSERT_FALSE(summary["books"][0]["issues"].empty());
        for (const auto& issue : summary["books"][0]["issues"])
            EXPECT_EQ(issue.get<std::string>().find('\n'), std::string::npos) << issue;
        EXPECT_TRUE(summary["books"][0]["issues"].back().get<std::string>().ends_with(c.issueEnd))
            << summary["books"][0]["issues"];
        EXPECT_TRUE(result.standardError.ends_with(c.issueEnd + "\n")) << result.standardError;
    }
    // The journal: one line per run, each a whole result.
    std::ifstream in(journal);
    // The counter goes up after each line read, so it ends at the number of lines: 3 cases with
    // one book each must give 3, which also shows that later runs append to the journal.
    std::size_t lines = 0;
    for (std::string line; std::getline(in, line); ++lines)
        EXPECT_EQ(nlohmann::json::parse(line)["issues"].back().get<std::string>().find('\n'), std::string::npos);
    EXPECT_EQ(lines, cases.size());
}

TEST_F(BooksRegenerationTest, SelectionErrorsEndTheCommandBeforeAnyBook) {
    books.store({.title = "Art, Science", .uploadPages = false, .process = false});
    // The title is one selector and names the book; the stop file is found next.
    std::ofstream(scratch / "stop") << "";
    // --book also takes several ids joined by commas, so this title has to be matched as a whole.
    // Split at its comma it would give "Art" and "Science", and the error would be about the
    // selector, not about the stop file.
    auto stopped = cli.run({"books", "regenerate", "--book", "Art, Science", "--stop-file", (scratch / "stop").string()});
    EXPECT_EQ(stopped.exitCode, 64);
    EXPECT_EQ(stopped.standardOutput, "");
    EXPECT_EQ(stopped.standardError, "tomelet: The stop file already exists. Remove it before starting: " +
                                         (scratch / "stop").lexically_normal().string() + "\n");

    auto missing = cli.run({"books", "regenerate", "--book", "no such title"});
    EXPECT_EQ(missing.exitCode, 64);
    EXPECT_EQ(missing.standardOutput, "");
    expectDiagnosticLines(missing.standardError);
}

TEST_F(BooksRegenerationTest, AFailedRefigureDryRunKeepsItsRunLogAndNamesItsFolder) {
    const auto book = books.store({.title = "図表", .uploadPages = false, .process = false});
    backend().addFault({{"method", "GET"}, {"pathPrefix", "/books/" + book.id + "/documents"}, {"status", 500},
                        {"count", 20}});
    // Storing the book sends writes of its own; they are cleared so that the last check sees what
    // the dry run sent.
    backend().clearLog();
    const fs::path output = scratch / "o";
    auto result = cli.run({"books", "refigure", "--book", book.id, "--dry-run", "--output-dir", output.string(),
                           "--pages", "10-30"});
    EXPECT_EQ(result.exitCode, 1);
    auto summary = summaryOf(result);
    ASSERT_EQ(summary["books"].size(), 1u) << result.standardError;
    const auto& record = summary["books"][0];
    EXPECT_EQ(record["status"], "failed");
    EXPECT_EQ(record["issues"].size(), 1u);
    // The book's id has nothing to replace, so the folder carries it unchanged. It is reported
    // although the run failed, which lets the user find the log.
    EXPECT_EQ(record["outputDirectory"], (output / book.id).lexically_normal().string());
    EXPECT_EQ(record["command"], "refigure --dry-run");
    const auto runSummary = nlohmann::json::parse(files::readFile(output / book.id / "summary.json"));
    EXPECT_EQ(runSummary["status"], "failed");
    EXPECT_TRUE(fs::is_regular_file(output / book.id / "figure-log.json"));
    // No detail line after a failure: start line, then the result line.
    EXPECT_EQ(result.standardError.find("candidates"), std::string::npos) << result.standardError;
    EXPECT_TRUE(writesIn(backend().log()).empty());
}

TEST_F(BooksRegenerationTest, ABookStopsAFailingStageOnlyForItselfAndEveryRunLeavesAJournalLine) {
    const auto first = books.store({.title = "一冊目", .uploadPages = false, .process = false});
    const auto second = books.store({.title = "二冊目", .uploadPages = false, .process = false});
    // Prefix and suffix together match the manifest of whichever book is asked for, so both books
    // fail. The count of 50 leaves room for repeated requests over the four book runs.
    backend().addFault({{"method", "GET"}, {"pathPrefix", "/books/"}, {"pathSuffix", "/manifest"}, {"status", 500},
                        {"count", 50}});
    // The folder "j" doesn't exist yet, so the command has to create it before the first journal
    // line can be written.
    const fs::path journal = scratch / "j" / "results.ndjson";
    for (const char* subcommand : {"relayout", "restructure"}) {
        auto result = cli.run({"books", subcommand, "--book", first.id + "," + second.id, "--book", "二冊目",
                               "--results", journal.string()});
        EXPECT_EQ(result.exitCode, 1) << subcommand;
        auto summary = summaryOf(result);
        // Named twice (by id and by title), the second book runs once.
        ASSERT_EQ(summary["books"].size(), 2u) << result.standardError;
        // Two failures mean that the second book was run after the first had failed.
        EXPECT_EQ(summary["failed"], 2);
        EXPECT_NE(result.standardError.find("tomelet: [2/2] 二冊目 [" + second.id + "]"), std::string::npos);
    }
    std::ifstream in(journal);
    std::vector<std::string> commands;
    for (std::string line; std::getline(in, line);) commands.push_back(nlohmann::json::parse(line)["command"]);
    // Two books under two subcommands give four lines in the order of the runs. The second command
    // adds to the journal of the first and doesn't replace it.
    EXPECT_EQ(commands, (std::vector<std::string>{"relayout", "relayout", "restructure", "restructure"}));
}

} // namespace
} // namespace tomelet
