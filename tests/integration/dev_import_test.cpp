// `make run`'s job: the development import driver as a child process against
// the development backend and the development model, as scripts/run starts it.
#include "import_road_fixture.h"

#include "backend/api_client.h"
#include "ingest/tomelet_import_queue_store.h"
#include "platform/core/uuid.h"
#include "offline/source_pdf_cache.h"
#include "pagelayout/docling_page_layout_cache.h"
#include "platform/process/subprocess.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <regex>

namespace tomelet::testing {
namespace {

std::string withoutWhiteSpace(std::string text) {
    std::erase_if(text, [](unsigned char c) { return std::isspace(c); });
    // The ideographic space, U+3000.
    for (auto at = text.find("\u3000"); at != std::string::npos; at = text.find("\u3000")) text.erase(at, 3);
    return text;
}

// The lines of `output` between the line starting with `heading` and the
// next empty line.
std::string section(const std::string& output, const std::string& heading) {
    const auto start = output.find("\n" + heading);
    if (start == std::string::npos) return {};
    const auto end = output.find("\n\n", start + 1);
    return output.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
}

TEST_F(ImportRoadTest, TheDevelopmentImportPrintsTheBooksOutlineAndASearchHit) {
    // A home of its own, to see that nothing lands in the user's folders.
    const auto home = root_ / "home";
    std::filesystem::create_directories(home);
    set("HOME", home.string());
    process::Options options;
    options.arguments = {binaryPath("tomelet-dev-import").string(), testDataPath("fixtures/text-book-ja.pdf").string()};
    options.standardInput = process::Redirect::discard;
    options.mergeErrorIntoOutput = true;
    // Our whole environment, as this test set it up (the variables scripts/run
    // sets are among them).
    const auto result = process::run(options, {}, {}, std::chrono::seconds(600));
    ASSERT_FALSE(result.timedOut);
    const auto& output = result.standardOutput;
    ASSERT_TRUE(result.status.success()) << output;

    EXPECT_NE(output.find("[100%] import completed"), std::string::npos) << output;
    EXPECT_NE(output.find("Exports: completed (html, markdown)"), std::string::npos) << output;
    EXPECT_NE(output.find("\n  status: ready"), std::string::npos) << output;
    EXPECT_NE(output.find("\n  pages:  8"), std::string::npos) << output;
    // Both polished exports exist and hold something.
    for (const char* format : {"html", "markdown"}) {
        const std::string label = std::string("\n  ") + format + " export: ";
        const auto at = output.find(label);
        ASSERT_NE(at, std::string::npos) << output;
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(output[at + label.size()])) &&
                    output.compare(at + label.size(), 2, "0 ") != 0)
            << output;
    }

    const auto outline = withoutWhiteSpace(section(output, "Outline"));
    for (const char* chapter : {"川の成り立ち", "水と田んぼ", "川と町の暮らし"})
        EXPECT_NE(outline.find(chapter), std::string::npos) << chapter << " in\n" << output;

    // The query is the first section's title, so the text search finds it.
    const auto search = section(output, "Text search");
    ASSERT_FALSE(search.empty()) << output;
    EXPECT_EQ(search.find(": 0 hits"), std::string::npos) << output;
    EXPECT_NE(search.find("\n  p. "), std::string::npos) << output;

    // The user's own folders were never used: everything is in this test's.
    EXPECT_TRUE(std::filesystem::exists(root_ / "data" / "Tomelet"));
    for (const char* folder : {".local/share/Tomelet", ".cache/Tomelet", ".config/Tomelet"})
        EXPECT_FALSE(std::filesystem::exists(home / folder)) << folder;
}

TEST_F(ImportRoadTest, TheDevelopmentImportRefusesAFileThatIsNotAPDF) {
    process::Options options;
    options.arguments = {binaryPath("tomelet-dev-import").string(), testDataPath("fixtures/not-a.pdf").string()};
    options.standardInput = process::Redirect::discard;
    options.mergeErrorIntoOutput = true;
    const auto result = process::run(options, {}, {}, std::chrono::seconds(120));
    EXPECT_EQ(result.status.code, 1) << result.standardOutput;
    EXPECT_NE(result.standardOutput.find("error: "), std::string::npos) << result.standardOutput;
    EXPECT_TRUE(backend().logFor("POST", "/books").empty());
}

// The driver as a child, with `arguments` after its program path.
process::Options driver(const std::vector<std::string>& arguments) {
    process::Options options;
    options.arguments = {binaryPath("tomelet-dev-import").string()};
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    options.standardInput = process::Redirect::discard;
    options.mergeErrorIntoOutput = true;
    return options;
}

bool holdsJapanese(const std::string& text) {
    // Kana and kanji are three bytes in UTF-8 led by 0xE3 to 0xE9.
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0xE3 && byte <= 0xE9;
    });
}

// The files and folders below `folder` that anyone but their owner may use.
std::vector<std::string> openToOthers(const std::filesystem::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
        if (st.st_mode & 077) out.push_back(it->path().string());
    }
    return out;
}

class DevImportRoadTest : public ImportRoadTest {
protected:
    void SetUp() override {
        ImportRoadTest::SetUp();
        // An English locale, as a desktop outside Japan has it.
        set("LANG", "C.UTF-8");
        set("LANGUAGE", std::nullopt);
        set("LC_ALL", std::nullopt);
        set("LC_MESSAGES", std::nullopt);
        const auto home = root_ / "home";
        std::filesystem::create_directories(home);
        set("HOME", home.string());
    }

    // The book ids the backend heard of since the last clearLog().
    std::vector<std::string> bookIdsInLog() const {
        std::vector<std::string> ids;
        for (const auto& entry : backend().log()) {
            const auto path = entry["path"].get<std::string>();
            if (!path.starts_with("/books/")) continue;
            const auto id = path.substr(7, path.find('/', 7) - 7);
            if (!id.empty() && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
        }
        return ids;
    }

    // The book creations the backend received since the last clearLog().
    std::vector<nlohmann::json> createdBooks() const {
        std::vector<nlohmann::json> out;
        for (const auto& entry : backend().logFor("POST", "/books"))
            if (entry["path"] == "/books") out.push_back(entry);
        return out;
    }

    APIClient client() const {
        return APIClient(backend().baseURL(),
                         APIClient::Dependencies{nullptr, [](std::stop_token) { return std::nullopt; }, {}});
    }
};

TEST_F(DevImportRoadTest, APDFWithAPasswordOrWithoutPagesIsRefusedBeforeAnyBookWithATextThatSaysWhy) {
    struct Case {
        const char* fixture;
        const char* text;
    } cases[] = {
        {"fixtures/encrypted.pdf",
         "This PDF is protected by a password and can't be opened. Please import a copy without the password."},
        {"fixtures/no-pages.pdf", "This PDF has no pages. Please check the file."},
        {"fixtures/corrupt.pdf", "This PDF could not be opened. Please check the file."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        const auto result = process::run(driver({testDataPath(c.fixture).string()}), {}, {}, std::chrono::seconds(120));
        ASSERT_FALSE(result.timedOut);
        EXPECT_EQ(result.status.code, 1) << result.standardOutput;
        EXPECT_NE(result.standardOutput.find(c.text), std::string::npos) << result.standardOutput;
    }
    EXPECT_TRUE(createdBooks().empty());
}

TEST_F(DevImportRoadTest, AnImportKilledMidwayLeavesOneBookAfterTheNextStartAndNothingOfTheFirst) {
    // A desktop user's umask: what the runs make is private all the same.
    struct Umask {
        mode_t previous = ::umask(022);
        ~Umask() { ::umask(previous); }
    } umask;
    {
        process::Subprocess child(driver({testDataPath("fixtures/text-book-ja.pdf").string()}));
        // Midway: some of the eight pages prepared, not all. Which count a
        // line shows depends on how the page workers' reports fall together
        // (a loaded machine may report two pages at once), so any between.
        const std::regex pagesDone("([0-9]+)/8");
        bool midway = false;
        while (auto line = child.readLine(process::Stream::standardOutput, {}, std::chrono::seconds(300))) {
            std::smatch count;
            if (std::regex_search(*line, count, pagesDone)) {
                const int done = std::stoi(count[1].str());
                if (done >= 2 && done <= 7) {
                    midway = true;
                    break;
                }
            }
        }
        ASSERT_TRUE(midway);
        // The driver and what it started, as a kill of the session would.
        ::kill(-child.pid(), SIGKILL);
        child.wait();
    }
    const auto killed = bookIdsInLog();
    ASSERT_EQ(killed.size(), 1u);
    const auto first = killed[0];
    EXPECT_EQ(client().fetchBook(first).status, "processing");
    // The killed run's work folders are still there.
    bool leftovers = false;
    for (const auto& entry : std::filesystem::directory_iterator(temporary_))
        if (entry.path().filename().string().starts_with("Tomelet-")) leftovers = true;
    EXPECT_TRUE(leftovers);

    // A job that ended before either run: the next run doesn't print it.
    {
        TomeletImportQueueStore queue({.fileURL = root_ / "data" / "Tomelet" / "ImportQueue" / "state.json"});
        auto snapshot = queue.load();
        ImportQueueItem ended;
        ended.id = makeUUID();
        ended.kind = ProcessingQueueItemKind::importPDF;
        ended.filename = "ended.pdf";
        ended.state = ImportQueueItemState::completed;
        ended.progress = 1;
        ended.message = "an earlier run's job";
        snapshot.items.insert(snapshot.items.begin(), ended);
        ++snapshot.revision;
        queue.save(snapshot);
    }

    // The next start, importing another file: the restored job runs first.
    backend().clearLog();
    const auto result = process::run(driver({testDataPath("fixtures/no-pages.pdf").string()}), {}, {},
                                     std::chrono::seconds(600));
    ASSERT_FALSE(result.timedOut);
    const auto& output = result.standardOutput;
    EXPECT_EQ(result.status.code, 1) << output;
    EXPECT_NE(output.find("Waiting to resume after the app restarted"), std::string::npos) << output;
    EXPECT_EQ(output.find("an earlier run's job"), std::string::npos) << output;
    EXPECT_NE(output.find("This PDF has no pages."), std::string::npos) << output;
    for (std::size_t at = 0, end; at < output.size(); at = end + 1) {
        end = output.find('\n', at);
        if (end == std::string::npos) end = output.size();
        const auto line = output.substr(at, end - at);
        if (line.starts_with("[")) {
            EXPECT_FALSE(holdsJapanese(line)) << line;
        }
    }
    // The first book was deleted before its job ran again, once.
    const auto deletions = backend().logFor("DELETE", "/books/" + first);
    ASSERT_EQ(deletions.size(), 1u);
    EXPECT_EQ(createdBooks().size(), 1u);
    EXPECT_ANY_THROW(client().fetchBook(first));
    std::vector<std::string> made;
    for (const auto& id : bookIdsInLog())
        if (id != first) made.push_back(id);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(client().fetchBook(made[0]).status, "ready");
    // Nothing of the first book stays on this computer.
    EXPECT_FALSE(SourcePDFCache(root_ / "data" / "Tomelet" / "OfflineBooks" / "SourcePDF").cachedSourcePDF(first));
    EXPECT_FALSE(std::filesystem::exists(
        pagelayout::DoclingPageLayoutCache(root_ / "cache" / "Tomelet" / "PageLayouts").bookDirectory(first)));
    // Every folder and file the runs made is private, umask or not.
    for (const auto& open : openToOthers(root_ / "data")) ADD_FAILURE() << "open to others: " << open;
    for (const auto& open : openToOthers(root_ / "cache")) ADD_FAILURE() << "open to others: " << open;
    // The temporary folder holds no work folder of either run (the fixture
    // checks it too).
}

// A second run on the same library while the first imports (two terminals, or
// the window app and the driver): it ends at once and leaves the first run's
// job and book alone, instead of taking the live job for one a killed process
// left, deleting the book being made and importing the file a second time.
TEST_F(DevImportRoadTest, ASecondRunOnTheSameLibraryEndsAndLeavesTheFirstRunsImportAlone) {
    process::Subprocess first(driver({testDataPath("fixtures/text-book-ja.pdf").string()}));
    const std::regex pagesDone("([0-9]+)/8");
    bool midway = false;
    while (auto line = first.readLine(process::Stream::standardOutput, {}, std::chrono::seconds(300))) {
        if (std::regex_search(*line, pagesDone)) {
            midway = true;
            break;
        }
    }
    ASSERT_TRUE(midway);
    // Held still while the second run starts and ends, so the first is
    // midway whatever the machine's speed.
    ASSERT_EQ(::kill(first.pid(), SIGSTOP), 0);
    const auto second = process::run(driver({testDataPath("fixtures/text-book-ja.pdf").string()}), {}, {},
                                     std::chrono::seconds(600));
    ::kill(first.pid(), SIGCONT);
    ASSERT_FALSE(second.timedOut);
    EXPECT_EQ(second.status.code, 1) << second.standardOutput;
    EXPECT_NE(second.standardOutput.find("another Tomelet is importing into this library"), std::string::npos)
        << second.standardOutput;

    std::string rest;
    while (auto line = first.readLine(process::Stream::standardOutput, {}, std::chrono::seconds(600)))
        rest += *line + "\n";
    EXPECT_TRUE(first.wait().success()) << rest;
    EXPECT_NE(rest.find("\n  status: ready"), std::string::npos) << rest;
    // One book, the first run's, never deleted.
    const auto made = createdBooks();
    ASSERT_EQ(made.size(), 1u);
    const auto ids = bookIdsInLog();
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_TRUE(backend().logFor("DELETE", "/books/" + ids[0]).empty());
    EXPECT_EQ(client().fetchBook(ids[0]).status, "ready");
}

// The embedding line gives the reason the pipeline logged, and says a
// missing model beside it: with no model installed the program may still
// fail for another reason first (a maximum token count it refuses).
TEST_F(DevImportRoadTest, TheEmbeddingLineSaysWhatHappened) {
    const auto incomplete = root_ / "incomplete-model";
    std::filesystem::create_directories(incomplete);
    struct Case {
        const char* what;
        const char* fixture;
        std::optional<std::string> modelPath;
        std::optional<std::string> maxTokens;
        std::vector<std::string> lines;
        // What the failure line must give.
        const char* reason = nullptr;
    } cases[] = {
        {"no model",
         "fixtures/crop-box.pdf",
         std::nullopt,
         std::nullopt,
         {"Embeddings: the local vectors: tomelet-mlx-embed failed: ", "\nEmbeddings: no BGE-M3 model is installed"}},
        {"no model, another reason first",
         "fixtures/crop-box.pdf",
         std::nullopt,
         "4096",
         {"Embeddings: the local vectors: tomelet-mlx-embed failed: ", "\nEmbeddings: no BGE-M3 model is installed"},
         "BGE-M3 corpus policy requires exactly 8192 maximum tokens"},
        {"a failing program",
         "fixtures/crop-box.pdf",
         incomplete.string(),
         std::nullopt,
         {"Embeddings: the local vectors: tomelet-mlx-embed failed: "}},
        {"no text",
         "fixtures/page-sizes.pdf",
         std::nullopt,
         std::nullopt,
         {"Embeddings: none: the pages hold no text to embed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedEnvironment model("TOMELET_MLX_EMBEDDING_MODEL_PATH", c.modelPath);
        ScopedEnvironment tokens("TOMELET_MLX_EMBEDDING_MAX_TOKENS", c.maxTokens);
        // No model may be fetched from the network.
        ScopedEnvironment offline("TOMELET_MLX_OFFLINE_LOCK", "1");
        const auto result = process::run(driver({testDataPath(c.fixture).string()}), {}, {}, std::chrono::seconds(600));
        ASSERT_FALSE(result.timedOut);
        const auto& output = result.standardOutput;
        for (const auto& line : c.lines) EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
        if (c.reason) {
            const auto at = output.find("Embeddings: the local vectors: tomelet-mlx-embed failed");
            ASSERT_NE(at, std::string::npos) << output;
            const auto failure = output.substr(at, output.find('\n', at) - at);
            EXPECT_NE(failure.find(c.reason), std::string::npos) << failure;
        }
        if (c.modelPath) {
            EXPECT_EQ(output.find("no BGE-M3 model is installed"), std::string::npos) << output;
        }
        EXPECT_EQ(output.find("Embeddings: BGE-M3"), std::string::npos) << output;
        EXPECT_EQ(output.find("the previous embedding is kept"), std::string::npos) << output;
    }
}

} // namespace
} // namespace tomelet::testing
