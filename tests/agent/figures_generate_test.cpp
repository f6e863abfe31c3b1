// `figures generate` run as the built program against the development
// backend and the development model: the book comes from the backend's list
// only, a book whose figures are all described is left alone unless forced,
// a run describes and stores the figures and logs its three events, and the
// user's reading positions and annotation files stay exactly as they were.
#include "agent_cli.h"
#include "dev_backend_fixture.h"
#include "dev_model_fixture.h"
#include "stored_books.h"

#include "diagnostics/activity_log.h"
#include "embeddings/docling_document_cache.h"
#include "offline/reading_position_store.h"
#include "platform/core/files.h"
#include "platform/crypto/digest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

namespace tomelet {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing::AgentCLI;
using testing::AgentCLIResult;

// Every file below `root`, by relative path, with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> files;
    if (!fs::exists(root)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) files[fs::relative(entry.path(), root).string()] = files::readFile(entry.path());
    }
    return files;
}

std::vector<std::string> figureEvents(const AgentCLI& cli) {
    std::vector<std::string> events;
    if (!fs::exists(cli.activityLogPath())) return events;
    TomeletActivityLog log(cli.activityLogPath());
    TomeletLogQuery all;
    all.limit = 10000;
    for (const auto& entry : log.entries(all)) {
        if (entry.event.starts_with("figures.")) events.push_back(entry.event);
    }
    return events;
}

class FiguresGenerateTest : public testing::DevBackendTest {
protected:
    static void SetUpTestSuite() {
        DevBackendTest::SetUpTestSuite();
        if (!model_) model_ = std::make_unique<testing::DevModelProcess>();
    }
    static void TearDownTestSuite() {
        model_.reset();
        DevBackendTest::TearDownTestSuite();
    }

    void SetUp() override {
        DevBackendTest::SetUp();
        cli.setEnvironment("TOMELET_LLM_PROVIDER", "ollama");
        cli.setEnvironment("TOMELET_OLLAMA_BASE_URL", model_->baseURL());
        cli.setEnvironment("TOMELET_OLLAMA_MODEL", testing::DevModelProcess::kModel);
        cli.setTimeout(std::chrono::seconds(400));
    }

    void storeRecord(const std::string& bookId, const std::string& id, std::int64_t page,
                     std::optional<std::string> description) {
        BookFigureUpsert upsert;
        upsert.id = id;
        upsert.pageNumber = page;
        upsert.kind = "図";
        upsert.number = "1";
        upsert.title = "保存済みの図";
        upsert.caption = "保存済みの説明";
        upsert.crop = {0.1, 0.2, 0.6, 0.4};
        upsert.description = std::move(description);
        upsert.source = "detected";
        books.storeFigure(bookId, upsert);
    }

    static void expectFailure(const AgentCLIResult& result, const std::string& message, int exitCode) {
        EXPECT_EQ(result.exitCode, exitCode);
        EXPECT_EQ(result.standardOutput, "");
        EXPECT_EQ(result.standardError, "tomelet: " + message + "\n");
    }

    static std::unique_ptr<testing::DevModelProcess> model_;
    testing::StoredBooks books{backend().baseURL()};
    AgentCLI cli{backend().baseURL()};
};

std::unique_ptr<testing::DevModelProcess> FiguresGenerateTest::model_;

// The selector is required before anything is fetched, and only the
// backend's list can name the book.
TEST_F(FiguresGenerateTest, TheBookIsRequiredAndComesFromTheBackendsListOnly) {
    backend().clearLog();
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"figures", "generate"}, {"figures", "generate", "--book", ""}, {"figures", "generate", "--force"}}) {
        expectFailure(cli.run(arguments), "--book is required", 64);
    }
    EXPECT_TRUE(backend().log().empty()) << backend().log().dump();

    // Held in the command line's document cache, unknown to the backend.
    const std::string document = R"({"schema_name":"DoclingDocument","version":"1.7.0","name":"cached","pages":{}})";
    testing::TemporaryDirectory scratch;
    files::writeFileAtomically(scratch / "document.json", document);
    BookDocumentManifest manifest;
    manifest.bookId = "cached-only-book";
    manifest.format = "docling";
    manifest.schemaName = "DoclingDocument";
    manifest.schemaVersion = "1.7.0";
    manifest.source = "test";
    manifest.documentSha256 = crypto::sha256Hex(document);
    manifest.createdAt = manifest.updatedAt = "2026-01-01T00:00:00Z";
    DoclingDocumentCache(cli.doclingRoot()).store(scratch / "document.json", manifest);
    expectFailure(cli.run({"figures", "generate", "--book", "cached-only-book"}), "Book not found: cached-only-book", 64);
}

// A book without a PDF to open fails on the page the store stands on.
TEST_F(FiguresGenerateTest, ABookWithoutAPDFFailsWithThePageMessage) {
    testing::StoredBookSpec spec;
    spec.title = "壊れた本";
    spec.sourcePDF.clear();
    spec.uploadPages = false;
    spec.process = false;
    spec.documentFile = testing::testDataPath("docling/multi_page.json");
    const auto book = books.store(spec);
    // The command line's failure line is English whatever the language.
    for (const char* language : {"ja", "en"}) {
        cli.setEnvironment("LANGUAGE", language);
        expectFailure(cli.run({"figures", "generate", "--book", book.id}), "Page 1 could not be rendered as an image.",
                      1);
    }
    EXPECT_TRUE(figureEvents(cli).empty());
}

// Every record described: nothing to do without --force. With --force, and
// for a record whose description is blank, the development model describes
// the book's figures and the results are stored; the application's reading
// positions (saved by another process meanwhile) and annotation files are
// left exactly as they are.
TEST_F(FiguresGenerateTest, DescribedBooksAreLeftAloneUnlessForcedAndARunLeavesTheUsersFilesAlone) {
    const auto book = books.store();
    // On the page of the book's chart: the review refuses a crop of text only.
    storeRecord(book.id, "stored-1", 4, "保存済みの解説");

    // What the running application keeps: a position of this book and an
    // annotation cache file.
    const auto support = cli.applicationSupport();
    ReadingPositionStore positions(support / "reading-positions.json");
    StoredReadingPosition position;
    position.current.pageNumber = 3;
    position.updatedAt = std::chrono::system_clock::now();
    positions.save(position, book.id);
    files::writeFileAtomically(support / "Annotations" / "cache.json", R"({"highlights":[]})");
    const auto annotations = snapshot(support / "Annotations");

    const auto unchanged = cli.run({"figures", "generate", "--book", book.id});
    EXPECT_EQ(unchanged.exitCode, 0) << unchanged.standardError;
    EXPECT_EQ(unchanged.standardError, "");
    EXPECT_EQ(testing::expectOneJSONDocument(unchanged.standardOutput),
              (Json{{"bookId", book.id}, {"status", "unchanged"}, {"figures", 1}, {"images", 0}}));
    EXPECT_TRUE(figureEvents(cli).empty());

    // Forced, while the application saves positions to the same file: before
    // each of its saves the file must still be what it wrote last.
    std::atomic<bool> running{true};
    std::atomic<int> saves{0};
    std::atomic<int> foreignWrites{0};
    std::string lastWritten;
    const auto file = support / "reading-positions.json";
    std::thread application([&] {
        ReadingPositionStore own(file);
        for (std::int64_t page = 1; running; page = page % 8 + 1) {
            if (saves > 0 && files::readFile(file) != lastWritten) ++foreignWrites;
            StoredReadingPosition p;
            p.current.pageNumber = page;
            p.updatedAt = std::chrono::system_clock::now();
            own.save(p, "another-book");
            lastWritten = files::readFile(file);
            ++saves;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const auto forced = cli.run({"figures", "generate", "--book", book.id, "--force"});
    running = false;
    application.join();
    EXPECT_EQ(files::readFile(file), lastWritten);
    EXPECT_EQ(foreignWrites.load(), 0);
    ASSERT_EQ(forced.exitCode, 0) << forced.standardError;
    EXPECT_EQ(forced.standardError, "");
    const auto result = testing::expectOneJSONDocument(forced.standardOutput);
    EXPECT_EQ(result.at("bookId"), book.id);
    EXPECT_EQ(result.at("status"), "completed");
    EXPECT_GT(result.at("figures").get<int>(), 0);
    EXPECT_GT(result.at("images").get<int>(), 0);
    EXPECT_EQ(figureEvents(cli), (std::vector<std::string>{"figures.queued", "figures.started", "figures.completed"}));
    for (const auto& record : books.api().fetchFigures(book.id))
        EXPECT_TRUE(record.description && !record.description->empty()) << record.id;
    EXPECT_GT(saves.load(), 1);
    const auto kept = ReadingPositionStore(support / "reading-positions.json").position(book.id);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->current.pageNumber, 3);
    EXPECT_EQ(snapshot(support / "Annotations"), annotations);
}

// One record whose description is only white space makes the job run
// without --force.
TEST_F(FiguresGenerateTest, ABlankDescriptionMakesTheJobRun) {
    const auto book = books.store();
    storeRecord(book.id, "stored-1", 3, "保存済みの解説");
    storeRecord(book.id, "stored-2", 4, " \n\u3000");
    const auto support = cli.applicationSupport();

    const auto ran = cli.run({"figures", "generate", "--book", book.id});
    ASSERT_EQ(ran.exitCode, 0) << ran.standardError;
    const auto result = testing::expectOneJSONDocument(ran.standardOutput);
    EXPECT_EQ(result.at("status"), "completed");
    EXPECT_EQ(figureEvents(cli), (std::vector<std::string>{"figures.queued", "figures.started", "figures.completed"}));
    EXPECT_FALSE(fs::exists(support / "reading-positions.json"));
    EXPECT_FALSE(fs::exists(support / "Annotations"));
}

} // namespace
} // namespace tomelet
