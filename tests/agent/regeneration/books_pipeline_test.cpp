// `books regenerate` and `books reembed` over the real pipeline: the built
// program against the development backend and language model, with the
// document script, Tesseract and the embedding program as real children.
#include "agent_cli.h"
#include "dev_backend_fixture.h"
#include "dev_model_fixture.h"
#include "japanese_text.h"
#include "stored_books.h"

#include "platform/core/files.h"
#include "platform/process/subprocess.h"

#include <gtest/gtest.h>

#include <csignal>

#include <set>
#include <sstream>

namespace tomelet {
namespace {

namespace fs = std::filesystem;
using testing::AgentCLI;
using testing::AgentCLIResult;
using testing::DevModelProcess;
using testing::StoredBooks;

// Counts every request but GET and HEAD as a write. An entry without a method reads as "" and
// counts too, so an odd log entry can't pass for a read. Callers clear the log before the run, so
// an empty result speaks for that run alone.
std::vector<nlohmann::json> writesIn(const nlohmann::json& log) {
    std::vector<nlohmann::json> writes;
    for (const auto& entry : log) {
        if (entry.value("method", "") != "GET" && entry.value("method", "") != "HEAD") writes.push_back(entry);
    }
    return writes;
}

// Besides returning the summary this checks the form of both streams: diagnostics on standard
// error, and one JSON document on standard output.
nlohmann::json summaryOf(const AgentCLIResult& result) {
    testing::expectDiagnosticLines(result.standardError);
    return testing::expectOneJSONDocument(result.standardOutput);
}

// Runs the built program as its own process. The language model process is shared by the whole
// suite, while each test gets its own stored books, command line and scratch folder. Settings
// reach the program through its environment, so a test can change them between runs.
class BooksPipelineTest : public testing::DevBackendTest {
protected:
    static void SetUpTestSuite() {
        DevBackendTest::SetUpTestSuite();
        // The model starts after the backend and is stopped before it. Both must be up before a
        // test object is built, as the constructor asks them for their addresses.
        model_ = std::make_unique<DevModelProcess>();
    }
    static void TearDownTestSuite() {
        model_.reset();
        DevBackendTest::TearDownTestSuite();
    }

    BooksPipelineTest() : cli(backend().baseURL()) {
        cli.setEnvironment("TOMELET_LLM_PROVIDER", "ollama");
        cli.setEnvironment("TOMELET_OLLAMA_BASE_URL", model_->baseURL());
        cli.setEnvironment("TOMELET_OLLAMA_MODEL", DevModelProcess::kModel);
#ifdef TOMELET_EMBED_FIXTURES
        // Set when the build names a fixture folder; otherwise this variable isn't touched here.
        cli.setEnvironment("TOMELET_MLX_EMBEDDING_MODEL_PATH",
                           (fs::path(TOMELET_EMBED_FIXTURES) / "small-model").string());
#endif
        cli.setTimeout(std::chrono::seconds(600));
    }

    static inline std::unique_ptr<DevModelProcess> model_;
    StoredBooks books{backend().baseURL()};
    AgentCLI cli;
    testing::TemporaryDirectory scratch;
};

TEST_F(BooksPipelineTest, ADryRunWritesEveryFileIntoTheBookFolderAndNothingToTheBackend) {
    const auto book = books.store();
    // The book is stored before this, so what the log holds afterwards comes from the run.
    backend().clearLog();
    const fs::path output = scratch / "o";
    auto result = cli.run({"books", "regenerate", "--book", book.id, "--dry-run", "--output-dir", output.string()});
    auto summary = summaryOf(result);
    ASSERT_EQ(summary["books"].size(), 1u) << result.standardError;
    const auto& record = summary["books"][0];
    // The run may end in a state other than completed without having failed; the exit code is then
    // 1, as the next check allows. What matters here is that the files are written and nothing is
    // saved.
    EXPECT_NE(record["status"], "failed") << record.dump();
    EXPECT_EQ(result.exitCode, record["status"] == "completed" ? 0 : 1);
    EXPECT_EQ(record["doclingDocumentSaved"], false);
    EXPECT_EQ(record["outputDirectory"], (output / book.id).string());
    EXPECT_EQ(record["command"], "regenerate --dry-run");
    for (const char* name : {"base.json", "enrichment.json", "document.json", "pipeline.json", "materialization.json",
                             "structure-log.json", "figure-log.json", "summary.json"})
        EXPECT_TRUE(fs::is_regular_file(output / book.id / name)) << name;
    EXPECT_TRUE(fs::is_directory(output / book.id / "figures"));
    // GoogleTest evaluates the streamed message only when the check fails, so front() isn't called
    // on an empty list.
    EXPECT_TRUE(writesIn(backend().log()).empty()) << writesIn(backend().log()).front().dump();
    // The start line says it is a dry run, the result line doesn't.
    EXPECT_NE(result.standardError.find("tomelet: [1/1] 川のある風景 [" + book.id +
                                        "]: regenerating (dry run: nothing is saved or updated)\n"),
              std::string::npos);
    EXPECT_NE(result.standardError.find("tomelet: [1/1] 川のある風景: " + record["status"].get<std::string>()),
              std::string::npos);
}

// The three partial stages over a processed book, as dry runs: each ends
// well, writes its files into the book's folder and changes nothing stored.
TEST_F(BooksPipelineTest, EachPartialStageRunsDryOverAProcessedBook) {
    // One book serves all three stages, since none of the dry runs may change it; each stage has
    // its own output folder.
    const auto book = books.store();
    for (const char* stage : {"relayout", "restructure", "refigure"}) {
        SCOPED_TRACE(stage);
        backend().clearLog();
        const fs::path output = scratch / stage;
        auto result = cli.run({"books", stage, "--book", book.id, "--dry-run", "--output-dir", output.string()});
        auto summary = summaryOf(result);
        ASSERT_EQ(summary["books"].size(), 1u) << result.standardError;
        const auto& record = summary["books"][0];
        EXPECT_NE(record["status"], "failed") << record.dump() << "\n" << result.standardError;
        EXPECT_EQ(record["doclingDocumentSaved"], false);
        EXPECT_EQ(record["command"], std::string(stage) + " --dry-run");
        EXPECT_EQ(record["outputDirectory"], (output / book.id).string());
        // No file names are fixed here: one regular file at any depth is enough for a stage to
        // pass.
        std::size_t files = 0;
        for (const auto& entry : fs::recursive_directory_iterator(output / book.id))
            files += entry.is_regular_file() ? 1 : 0;
        EXPECT_GE(files, 1u);
        EXPECT_TRUE(writesIn(backend().log()).empty()) << writesIn(backend().log()).front().dump();
    }
}

// An English run (C.UTF-8 names no language) says the text assembly's and
// the page work's progress in English, and names the provider the text was
// assembled by (not "Codex" when it was Ollama); its lines are all the
// command line's own. A whole regeneration names that provider in the lines
// of every stage that asks it: the bibliographic details, the chapters and
// sections, the merge of the analysis.
TEST_F(BooksPipelineTest, ProgressLinesOfAnEnglishRunAreEnglishAndNameTheProviderUsed) {
    const auto book = books.store();
    // The lines holding one of these marks.
    auto linesWith = [](const std::string& lines, std::initializer_list<const char*> marks) {
        std::vector<std::string> found;
        std::istringstream in(lines);
        for (std::string line; std::getline(in, line);) {
            for (const char* mark : marks) {
                if (line.find(mark) != std::string::npos) {
                    found.push_back(line);
                    // Lists a line once even when it holds several marks, which keeps the counts
                    // below true.
                    break;
                }
            }
        }
        return found;
    };
    // The lines of the text assembly and of the page work.
    auto counted = [&](const std::string& lines) {
        // The Japanese marks are here so that a progress line in the wrong language is caught as
        // well. With the English ones alone it would be passed over and the language check would
        // not see it.
        return linesWith(lines, {"Assembling the text:", "pages reanalysed", "本文の組み立て ", "ページ再解析済み", "並列"});
    };
    for (const char* locale : {"C.UTF-8", "en_US.UTF-8"}) {
        SCOPED_TRACE(locale);
        // LC_ALL overrides LANG, so it has to be removed for the chosen locale to take effect.
        cli.setEnvironment("LC_ALL", std::nullopt);
        cli.setEnvironment("LANG", std::string(locale));
        const fs::path output = scratch / (std::string("relayout-") + locale);
        auto result = cli.run({"books", "relayout", "--book", book.id, "--dry-run", "--output-dir", output.string()});
        auto summary = summaryOf(result);
        ASSERT_EQ(summary["books"].size(), 1u) << result.standardError;
        EXPECT_NE(summary["books"][0]["status"], "failed") << result.standardError;
        const auto lines = counted(result.standardError);
        // Without a lower bound the loop below would pass on an empty list.
        EXPECT_GE(lines.size(), 2u) << result.standardError;
        for (const auto& line : lines) {
            EXPECT_FALSE(testing::holdsJapanese(line)) << line;
            EXPECT_EQ(line.find("Codex"), std::string::npos) << line;
        }
        EXPECT_NE(result.standardError.find("Assembling the text: 0 / "), std::string::npos) << result.standardError;
        EXPECT_NE(result.standardError.find("(Ollama "), std::string::npos) << result.standardError;

        const fs::path whole = scratch / (std::string("regenerate-") + locale);
        auto regenerated =
            cli.run({"books", "regenerate", "--book", book.id, "--dry-run", "--output-dir", whole.string()});
        ASSERT_EQ(summaryOf(regenerated)["books"].size(), 1u) << regenerated.standardError;
        for (const auto& line : counted(regenerated.standardError)) EXPECT_FALSE(testing::holdsJapanese(line)) << line;
        EXPECT_NE(regenerated.standardError.find(" pages reanalysed, now "), std::string::npos)
            << regenerated.standardError;
        EXPECT_EQ(regenerated.standardError.find("Codex"), std::string::npos) << regenerated.standardError;
        // With one mark for each stage and three lines expected, a stage that stays silent or
        // repeats itself changes the count.
        const auto stages = linesWith(regenerated.standardError,
                                      {"bibliographic details with ", "chapters and sections", "into the DoclingDocument"});
        EXPECT_EQ(stages.size(), 3u) << regenerated.standardError;
        for (const auto& line : stages) {
            EXPECT_NE(line.find("Ollama"), std::string::npos) << line;
            EXPECT_FALSE(testing::holdsJapanese(line)) << line;
        }
    }
}

// The fixture book has a caption figure on page 4 and a table the layout
// finds on page 6: a page set keeps exactly the figures of its pages, in the
// log, among the written images and in what the model is asked.
TEST_F(BooksPipelineTest, ARefigureDryRunWithPagesTakesOnlyTheFiguresOfThosePages) {
    const auto book = books.store();
    // An absent `pages` means that --pages isn't passed at all, and then the figures of both pages
    // are expected.
    struct Case {
        std::optional<std::string> pages;
        std::set<std::int64_t> figurePages;
    };
    const std::vector<Case> cases{
        {"4", {4}},
        {"6", {6}},
        {"4,6", {4, 6}},
        {std::nullopt, {4, 6}},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pages.value_or("(every page)"));
        // A fresh folder for each run keeps images of an earlier case from being counted among
        // those written now.
        const fs::path output = scratch / std::to_string(++run);
        std::vector<std::string> arguments{"books", "refigure", "--book", book.id, "--dry-run", "--output-dir",
                                           output.string()};
        if (c.pages) arguments.insert(arguments.end(), {"--pages", *c.pages});
        auto result = cli.run(arguments);
        auto summary = summaryOf(result);
        ASSERT_EQ(summary["books"].size(), 1u) << result.standardError;
        // Stricter than "not failed", and fatal: the checks below read the log that a finished run
        // leaves.
        ASSERT_EQ(summary["books"][0]["status"], "completed") << summary.dump() << "\n" << result.standardError;
        const auto log = nlohmann::json::parse(files::readFile(output / book.id / "figure-log.json"));

        // Three places are compared: the figures logged, the pages the model was asked about and
        // the image files on disk. Filtering in one place alone, say in the log after all figures
        // were sent to the model, would show up as a differing set.
        std::set<std::int64_t> logged;
        std::set<std::string> imageFiles;
        for (const auto& figure : log["figures"]) {
            logged.insert(figure["page"].get<std::int64_t>());
            if (figure.contains("imageFile")) imageFiles.insert(figure["imageFile"].get<std::string>());
        }
        EXPECT_EQ(logged, c.figurePages) << log["figures"].dump();
        std::set<std::int64_t> asked;
        for (const auto& request : log["requests"])
            for (const auto& page : request["pages"]) asked.insert(page.get<std::int64_t>());
        EXPECT_EQ(asked, c.figurePages) << log["requests"].dump();
        std::set<std::string> written;
        for (const auto& entry : fs::directory_iterator(output / book.id / "figures"))
            written.insert(entry.path().filename().string());
        // Equality works both ways: no image without a log entry and no entry naming a missing
        // file. The check after it keeps two empty sets from passing.
        EXPECT_EQ(written, imageFiles);
        EXPECT_FALSE(written.empty());
    }
}

TEST_F(BooksPipelineTest, ALiveRunCommitsANewBundleThatTheCommandLineThenDelivers) {
    const auto book = books.store();
    // The command line holds a cached copy from before the run. The delivered hash must therefore
    // be that of the new bundle, not of this copy.
    books.cacheDocument(cli.doclingRoot(), book.id);
    backend().clearLog();
    auto result = cli.run({"books", "regenerate", "--book", book.id});
    auto summary = summaryOf(result);
    ASSERT_EQ(summary["books"].size(), 1u) << result.standardError;
    const auto& record = summary["books"][0];
    EXPECT_NE(record["status"], "failed") << record.dump();
    EXPECT_EQ(record["doclingDocumentSaved"], true);
    // No output folder was asked for, so the key is left out.
    EXPECT_FALSE(record.contains("outputDirectory"));
    EXPECT_FALSE(writesIn(backend().log()).empty());

    // Asked from the backend directly, after the run, to have a value to hold the command line's
    // answer against.
    const auto current = books.api().fetchDoclingManifest(book.id, 30);
    auto delivered = cli.run({"deliver", "--book", book.id, "--artifact", "manifest"});
    ASSERT_EQ(delivered.exitCode, 0) << delivered.standardError;
    EXPECT_EQ(testing::expectOneJSONDocument(delivered.standardOutput)["documentSha256"], current.documentSha256);
}

TEST_F(BooksPipelineTest, AnInterruptedLiveRunEndsTheBookAsCancelledAndLeavesItReady) {
    const auto book = books.store();
    books.cacheDocument(cli.doclingRoot(), book.id);
    // Fixes the starting point: the last line expects the same status again after the
    // interruption.
    ASSERT_EQ(books.api().fetchBook(book.id).status, "ready");
    backend().clearLog();
    const fs::path results = scratch / "live.ndjson";
    // The program is started by hand and not through cli.run, since the test has to signal it
    // while it is still running.
    process::Options options;
    options.arguments = cli.commandLine({"books", "regenerate", "--book", book.id, "--results", results.string()});
    options.environment = cli.environment();
    options.workingDirectory = cli.home();
    options.standardInput = process::Redirect::discard;
    options.timeLimit = std::chrono::seconds(600);
    process::Subprocess child(options);
    // Interrupted while its pages are processed, as Ctrl-C would.
    bool midway = false;
    // A line with "/8" is taken as the sign that page work is under way. If readLine stops giving
    // lines before one comes, `midway` stays false and the ASSERT below ends the test before
    // anything is signalled.
    while (auto line = child.readLine(process::Stream::standardError, {}, std::chrono::seconds(300))) {
        if (line->find("/8") != std::string::npos) {
            midway = true;
            break;
        }
    }
    ASSERT_TRUE(midway);
    // The signal goes to the program alone, whereas Ctrl-C in a terminal reaches its whole
    // foreground process group.
    ASSERT_EQ(::kill(child.pid(), SIGINT), 0);
    // The journal is read after the exit, when its line has been written.
    child.wait();

    const auto journal = testing::expectJSONLines(files::readFile(results));
    // A cancelled book still gets its journal line, and with the status failed; the issue text is
    // what tells it from other failures.
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0]["status"], "failed") << journal[0].dump();
    // In English, as every failure the command line writes.
    EXPECT_EQ(journal[0]["issues"], nlohmann::json::array({"The operation was cancelled."})) << journal[0].dump();
    // Cancelling isn't reported to the backend as a processing failure, in keeping with the book
    // staying ready.
    EXPECT_TRUE(backend().logFor("POST", "/books/" + book.id + "/processing/failures").empty());
    EXPECT_EQ(books.api().fetchBook(book.id).status, "ready");
}

TEST_F(BooksPipelineTest, ReembedSavesOnceThenFindsTheBookAlreadyEmbedded) {
    const auto book = books.store();
    auto first = cli.run({"books", "reembed", "--book", book.id});
    auto firstSummary = summaryOf(first);
    ASSERT_EQ(firstSummary["books"].size(), 1u) << first.standardError;
    // The first run has something to save; the second depends on its result, as it must find the
    // embeddings already there.
    EXPECT_EQ(firstSummary["books"][0]["status"], "completed") << first.standardError;
    EXPECT_EQ(firstSummary["books"][0]["doclingDocumentSaved"], true);

    backend().clearLog();
    books.cacheDocument(cli.doclingRoot(), book.id);
    // Taken after the first run, so it names the document that the second run must leave in place.
    const auto cachedBefore = books.api().fetchDoclingManifest(book.id, 30);
    auto second = cli.run({"books", "reembed", "--book", book.id});
    auto secondSummary = summaryOf(second);
    EXPECT_EQ(second.exitCode, 0) << second.standardError;
    EXPECT_EQ(secondSummary["books"][0]["status"], "completed");
    EXPECT_EQ(secondSummary["books"][0]["doclingDocumentSaved"], false);
    EXPECT_NE(second.standardError.find(" chunks (already BGE-M3, so nothing was saved)\n"), std::string::npos)
        << second.standardError;
    // Nothing committed, nothing refreshed.
    EXPECT_TRUE(writesIn(backend().log()).empty());
    EXPECT_EQ(books.api().fetchDoclingManifest(book.id, 30).documentSha256, cachedBefore.documentSha256);
    // The detail line comes before the result line.
    EXPECT_LT(second.standardError.find(" chunks ("), second.standardError.find(": completed"));
}

// The run's own lines about the book (its start, what it made) read in the
// interface language, as the embedding tool's progress lines do; only the
// book's title keeps its own words.
TEST_F(BooksPipelineTest, ReembedsLinesReadInTheInterfaceLanguage) {
    const auto book = books.store();
    struct Case {
        const char* locale;
        std::vector<std::string> lines;  // found among the book's lines
    };
    // The order matters: the English run comes first and saves, so its line ends right after
    // "chunks". The Japanese run then finds the book already embedded and adds the note that
    // nothing was saved. Swapped, the expected lines would no longer fit.
    const std::vector<Case> cases{
        {"en_GB.UTF-8", {"tomelet: [1/1] " + book.title + " [" + book.id + "]: rebuilding the embeddings\n", " chunks\n"}},
        {"ja_JP.UTF-8",
         {"tomelet: [1/1] " + book.title + " [" + book.id + "] のベクトルを作り直しています\n",
          "チャンク（すでにBGE-M3のため保存しませんでした）\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        cli.setEnvironment("LC_ALL", std::nullopt);
        cli.setEnvironment("LANG", std::string(c.locale));
        auto result = cli.run({"books", "reembed", "--book", book.id});
        auto summary = summaryOf(result);
        ASSERT_EQ(summary["books"].size(), 1u) << result.standardError;
        EXPECT_EQ(summary["books"][0]["status"], "completed") << result.standardError;
        for (const auto& line : c.lines) EXPECT_NE(result.standardError.find(line), std::string::npos) << line;
        if (std::string_view(c.locale).starts_with("en")) {
            std::string lines = result.standardError;
            // The title is Japanese whatever the interface language, so all its occurrences are
            // cut out before the rest is searched for Japanese text.
            for (std::size_t at; (at = lines.find(book.title)) != std::string::npos;) lines.erase(at, book.title.size());
            EXPECT_FALSE(testing::holdsJapanese(lines)) << result.standardError;
        }
    }
}

} // namespace
} // namespace tomelet
