// Regenerating a stored book's bibliographic metadata end to end: the book,
// its source and its pages on the development backend, the real analyzer
// asking a stand-in Ollama server, the update written back.
#include "ingest/pdf_ingestor.h"

#include "analysis/bibliographic_metadata_analyzer.h"
#include "backend/api_client.h"
#include "llm/key_ring.h"
#include "model/tomelet_error.h"
#include "platform/core/files.h"
#include "platform/core/settings.h"

#include "dev_backend_fixture.h"
#include "fake_ollama.h"
#include "test_support.h"
#include "tiny_pdf.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <deque>
#include <mutex>

namespace tomelet {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FakeOllamaReply;
using Report = std::tuple<std::int64_t, std::int64_t, std::string>;

constexpr const char* kPreparing = "表紙・奥付の候補を準備しています";
// Named as the provider the analyzer asks: Ollama, as the test's settings say.
const std::string kGenerating = "Ollama（このコンピュータのモデル）で書誌情報を生成しています";
// Reported last, with the count equal to the total, for example 5 of 5.
constexpr const char* kDone = "書誌情報の生成完了";

// Builds a complete answer in which the title is the one thing that varies. The unknown fields are
// sent as null or as empty arrays rather than left out, and a test that needs an invalid answer
// changes a field of the result.
json answer(const std::string& title) {
    return {{"title", title},       {"authors", {"青木 みどり"}}, {"language", "ja"},   {"publisher", "見本書房"},
            {"publishedDate", nullptr}, {"isbn", nullptr},       {"description", nullptr}, {"subjects", json::array()},
            {"confidence", 0.8},   {"evidence", json::array()}};
}

class BibliographicRegenerationTest : public testing::DevBackendTest {
protected:
    // The copies of the sources the backend client keeps go to one folder for
    // the suite: the process's source cache keeps the folder it first used.
    static void SetUpTestSuite() {
        DevBackendTest::SetUpTestSuite();
        dataFolder() = std::make_unique<testing::TemporaryDirectory>();
        // The variable points into the folder, so the folder is made first; teardown goes the
        // other way and restores the environment before the folder is removed.
        dataVariable() = std::make_unique<testing::ScopedEnvironment>("XDG_DATA_HOME", dataFolder()->path().string());
    }
    static void TearDownTestSuite() {
        dataVariable().reset();
        dataFolder().reset();
        DevBackendTest::TearDownTestSuite();
    }
    // The holder is a function-local static because the suite's static setup and teardown both
    // need it, while the fixture object is made anew for each test.
    static std::unique_ptr<testing::TemporaryDirectory>& dataFolder() {
        static std::unique_ptr<testing::TemporaryDirectory> folder;
        return folder;
    }
    static std::unique_ptr<testing::ScopedEnvironment>& dataVariable() {
        static std::unique_ptr<testing::ScopedEnvironment> variable;
        return variable;
    }

    testing::TemporaryDirectory dir;
    std::shared_ptr<APIClient> api = std::make_shared<APIClient>(
        backend().baseURL(), APIClient::Dependencies{nullptr, [](std::stop_token) { return std::nullopt; }, {}});
    testing::FakeOllama ollama;
    // Members are initialised in the order they are declared. This initialiser uses dir and
    // ollama, and the analyzer below uses settings, so moving one of them past its user would read
    // an object that is not yet built.
    std::shared_ptr<Settings> settings = [this] {
        auto s = std::make_shared<Settings>(dir / "settings.json");
        s->set(llm::settingsKeys::provider, "ollama");
        s->set(llm::settingsKeys::ollamaBaseURL, ollama.baseURL());
        s->set(llm::settingsKeys::ollamaModel, "qwen3-vl");
        return s;
    }();
    std::shared_ptr<analysis::BookBibliographicMetadataAnalyzer> analyzer = [this] {
        llm::ProviderSelectionContext context;
        context.settings = llm::AISettingsSources{Environment::empty(), settings};
        context.keyRing = std::make_shared<llm::MemoryKeyRing>();
        return std::make_shared<analysis::BookBibliographicMetadataAnalyzer>(context, Environment::empty(),
                                                                             std::vector<Duration>{});
    }();
    ManualMainActor mainActor;
    // Just the API client, the analyzer, a processing profile and the main actor are supplied, and
    // the other collaborators are null. A test that takes a different path through the ingestor
    // has to provide what that path uses.
    PDFIngestor ingestor{api,     nullptr, analyzer, nullptr, nullptr, LocalProcessingProfile(1, 0, {}), nullptr,
                         nullptr, nullptr, mainActor};
    std::vector<Report> reports;
    // Besides recording the report, this checks that it arrives on the main actor's thread.
    PDFIngestor::Progress progress = [this](std::int64_t c, std::int64_t t, const std::string& m) {
        EXPECT_TRUE(mainActor.isCurrentThread());
        reports.emplace_back(c, t, m);
    };

    fs::path file(const std::string& name, const std::string& content) {
        files::writeFileAtomically(dir / name, content);
        return dir / name;
    }

    // A book titled "kawa_scan" whose source has `pdfPages` pages (those in
    // `emptyBoxes` with a media box of no width) and `storedPages` stored pages.
    std::string storeBook(int pdfPages, int storedPages, const std::set<int>& emptyBoxes = {}) {
        const auto id = api->createBook("kawa_scan", "kawa_scan.pdf");
        std::vector<testing::TinyPdfPage> pages;
        for (int n = 1; n <= pdfPages; ++n) {
            // The third and fourth numbers of the box are its right and top edges, so "0 0 0 842"
            // gives a page 842 high with no width. The page still counts towards the PDF's page
            // count.
            pages.push_back({emptyBoxes.contains(n) ? "0 0 0 842" : "0 0 595 842", {}, 0, "0 0 0 rg 50 50 200 100 re f"});
        }
        api->uploadSource(id, file("source.pdf", testing::tinyPdf(pages)), "kawa_scan.pdf");
        // With storedPages 0 the upload is skipped, which leaves a book that has a source but no
        // pages.
        if (storedPages > 0) {
            std::vector<PageImageArtifact> images;
            std::vector<ReaderPage> stored;
            for (int n = 1; n <= storedPages; ++n) {
                images.push_back({n, 60, 80, file("page-" + std::to_string(n) + ".webp", "RIFF " + std::to_string(n))});
                ReaderPage page;
                page.id = n;
                page.bookId = id;
                page.pageNumber = n;
                page.width = 60;
                page.height = 80;
                page.imageObject = "books/" + id + "/pages/" + std::to_string(n) + ".webp";
                // The last stored page gets the colophon text and the others plain numbered body
                // text, so a test can tell from the prompt that the last page was sent.
                page.text = n == storedPages ? "奥付 見本書房 発行" : "本文 " + std::to_string(n);
                stored.push_back(page);
            }
            PageAnalysis analysis;
            analysis.ocrEngine = "tesseract";
            analysis.embeddingModel = "hash-ngram";
            analysis.embeddingDimension = 4;
            api->uploadPages(id, images, stored, analysis);
        }
        // Clears the requests made while storing the book, so that patches() counts just what the
        // regeneration sends.
        backend().clearLog();
        return id;
    }

    // Answers the chat requests with `replies` in turn, the last one repeated.
    void answers(std::vector<FakeOllamaReply> replies) {
        // The handler outlives this call, so it shares ownership of the queue and its mutex. The
        // list must not be empty, because front() is called on every request. With {invalid,
        // valid}, the first request takes invalid and removes it; the second and later ones get
        // valid, which stays in the queue.
        auto queue = std::make_shared<std::deque<FakeOllamaReply>>(replies.begin(), replies.end());
        auto mutex = std::make_shared<std::mutex>();
        ollama.setChatHandler([queue, mutex](const json&) {
            std::lock_guard lock(*mutex);
            auto reply = queue->front();
            if (queue->size() > 1) queue->pop_front();
            return reply;
        });
    }

    Book regenerate(const std::string& bookId, std::stop_token stop = {}) {
        reports.clear();
        auto book = ingestor.generateBibliographicMetadata(bookId, progress, stop);
        // Runs what is still waiting on the main actor, so that reports is complete before the
        // caller compares it.
        mainActor.runUntilIdle();
        return book;
    }

    // Counts the updates logged since the log was last cleared, so a test that regenerates twice
    // clears it in between.
    std::size_t patches(const std::string& bookId) { return backend().logFor("PATCH", "/books/" + bookId).size(); }
};

TEST_F(BibliographicRegenerationTest, CandidatePagesAreReportedAndOnlyAChangeIsWritten) {
    const auto bookId = storeBook(4, 4);
    answers({FakeOllamaReply::answer(answer("川のある風景").dump())});
    const auto updated = regenerate(bookId);
    EXPECT_EQ(updated.title, "川のある風景");
    EXPECT_EQ(updated.authors, std::vector<std::string>{"青木 みどり"});
    EXPECT_EQ(api->fetchBook(bookId).title, "川のある風景");
    EXPECT_EQ(patches(bookId), 1u);
    // The total is the four candidate pages plus one step for the generation, so 5. The generating
    // report repeats the count 4, since that step has only started, and the final report brings it
    // to 5.
    EXPECT_EQ(reports, (std::vector<Report>{{1, 5, kPreparing}, {2, 5, kPreparing}, {3, 5, kPreparing},
                                            {4, 5, kPreparing}, {4, 5, kGenerating}, {5, 5, kDone}}));
    const auto chats = ollama.chatRequests();
    ASSERT_EQ(chats.size(), 1u);
    EXPECT_EQ(chats[0]["messages"][1]["images"].size(), 4u);

    // The same answer again changes nothing: no update, the fetched book back.
    backend().clearLog();
    // The handler repeats its last reply, so this run gets the same title and authors that the
    // book now holds.
    const auto again = regenerate(bookId);
    EXPECT_EQ(patches(bookId), 0u);
    EXPECT_EQ(again, api->fetchBook(bookId));
    EXPECT_EQ(reports.back(), Report(5, 5, kDone));
}

TEST_F(BibliographicRegenerationTest, APageWithoutAWidthIsSkippedWithoutAReport) {
    const auto bookId = storeBook(4, 4, {2});
    answers({FakeOllamaReply::answer(answer("川のある風景").dump())});
    regenerate(bookId);
    // The report for page 2 is missing, but the numbering and the total do not close up: the count
    // goes from 1 to 3 and the total stays 5. Three images are then sent instead of four.
    EXPECT_EQ(reports, (std::vector<Report>{{1, 5, kPreparing}, {3, 5, kPreparing}, {4, 5, kPreparing},
                                            {4, 5, kGenerating}, {5, 5, kDone}}));
    const auto chats = ollama.chatRequests();
    ASSERT_EQ(chats.size(), 1u);
    EXPECT_EQ(chats[0]["messages"][1]["images"].size(), 3u);
}

TEST_F(BibliographicRegenerationTest, AnAnswerThatFailsValidationIsAskedForOnceMore) {
    auto outOfRange = answer("川のある風景");
    // The answer stays well-formed JSON with every field present, so it is the value check that
    // rejects it and not the parsing.
    outOfRange["confidence"] = 2; // beyond 1
    const auto invalid = FakeOllamaReply::answer(outOfRange.dump());
    const auto valid = FakeOllamaReply::answer(answer("川のある風景").dump());
    struct Case {
        const char* name;
        std::vector<FakeOllamaReply> replies;
        std::size_t requests;
        std::optional<TomeletError::Case> error; // nothing: the book is updated
    };
    const Case cases[] = {
        {"invalid, then valid", {invalid, valid}, 2, std::nullopt},
        {"invalid twice", {invalid, invalid}, 2, TomeletError::Case::invalidBookMetadata},
        {"not JSON twice", {FakeOllamaReply::answer("表紙です")}, 2, TomeletError::Case::invalidBookMetadata},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bookId = storeBook(2, 2);
        answers(c.replies);
        const auto before = ollama.chatRequests().size();
        if (c.error) {
            try {
                regenerate(bookId);
                ADD_FAILURE() << "no error";
            } catch (const TomeletError& e) {
                EXPECT_EQ(e.errorCase(), *c.error);
            }
            // A failed analysis must leave the book as it was stored: no update is sent and the
            // title is unchanged.
            EXPECT_EQ(patches(bookId), 0u);
            EXPECT_EQ(api->fetchBook(bookId).title, "kawa_scan");
        } else {
            EXPECT_EQ(regenerate(bookId).title, "川のある風景");
            EXPECT_EQ(patches(bookId), 1u);
        }
        EXPECT_EQ(ollama.chatRequests().size() - before, c.requests);
    }

    // Any other failure of the analysis is not asked again.
    const auto bookId = storeBook(2, 2);
    answers({FakeOllamaReply::failure(400, "model refuses")});
    const auto before = ollama.chatRequests().size();
    EXPECT_ANY_THROW(regenerate(bookId));
    // Six requests came before this run and the refusal adds one, so the second attempt is kept
    // for answers that arrive but do not validate.
    EXPECT_EQ(ollama.chatRequests().size() - before, 1u);
    EXPECT_EQ(patches(bookId), 0u);
}

TEST_F(BibliographicRegenerationTest, BooksThatCannotBeAnalysedFailBeforeAnyRendering) {
    answers({FakeOllamaReply::answer(answer("川のある風景").dump())});
    // No stored pages.
    try {
        regenerate(storeBook(3, 0));
        ADD_FAILURE() << "no error";
    } catch (const TomeletError& e) {
        EXPECT_EQ(e.errorCase(), TomeletError::Case::invalidBookMetadata);
    }
    EXPECT_TRUE(reports.empty());

    // A source that does not open as a PDF.
    const auto broken = api->createBook("壊れた本", "壊れた本.pdf");
    api->uploadSource(broken, file("broken.pdf", "%PDF-1.4 and nothing else"), "壊れた本.pdf");
    try {
        regenerate(broken);
        ADD_FAILURE() << "no error";
    } catch (const TomeletError& e) {
        // This book has no stored pages either, yet the error is invalidPDF and not
        // invalidBookMetadata. The source is therefore opened before missing pages are rejected,
        // and swapping those two checks would fail here.
        EXPECT_EQ(e.errorCase(), TomeletError::Case::invalidPDF);
    }

    // A book the backend does not have.
    try {
        regenerate("no-such-book");
        ADD_FAILURE() << "no error";
    } catch (const TomeletError& e) {
        EXPECT_EQ(e.errorCase(), TomeletError::Case::http);
        // For an http error, number() carries the status of the reply.
        EXPECT_EQ(e.number(), 404);
    }

    // A cancelled run asks nothing further.
    std::stop_source stop;
    // The stop is requested before the run begins. storeBook takes no token, so the book is still
    // stored in full and only the regeneration sees the request.
    stop.request_stop();
    const auto bookId = storeBook(2, 2);
    EXPECT_THROW(regenerate(bookId, stop.get_token()), CancellationError);
    // The list covers the whole test, so this also shows that none of the failing books above
    // reached the model.
    EXPECT_TRUE(ollama.chatRequests().empty());
    EXPECT_TRUE(reports.empty());
}

TEST_F(BibliographicRegenerationTest, ALargeBookSendsAtMostSixteenPageImages) {
    const auto bookId = storeBook(300, 300);
    answers({FakeOllamaReply::answer(answer("川のある風景").dump())});
    regenerate(bookId);
    // Sixteen candidate pages give sixteen preparing reports, then one for generating and one for
    // the end, 18 in all. The total in each is 16 + 1 = 17, and index 15 holds the last candidate.
    ASSERT_EQ(reports.size(), 18u);
    EXPECT_EQ(reports[15], Report(16, 17, kPreparing));
    EXPECT_EQ(reports.back(), Report(17, 17, kDone));
    const auto chats = ollama.chatRequests();
    ASSERT_EQ(chats.size(), 1u);
    EXPECT_EQ(chats[0]["messages"][1]["images"].size(), 16u);
    // The analysis got the PDF's page count and every stored text, of which
    // it sends the candidate pages.
    const std::string prompt = chats[0]["messages"][1]["content"];
    const std::string open = "--- ファイル: bibliography-pages.json ---\n";
    const auto start = prompt.find(open);
    ASSERT_NE(start, std::string::npos);
    // Cuts out the text between the opening marker and the closing one. The length is the closing
    // position less the start and less the marker's own size, so the result is the bare JSON of
    // the embedded file.
    const auto body = prompt.substr(start + open.size(), prompt.find("\n--- ファイル終わり", start) - start - open.size());
    const auto input = json::parse(body);
    // The page count is that of the whole PDF, although just sixteen images were sent.
    EXPECT_EQ(input["pageCount"], 300);
    EXPECT_EQ(input["sourceTitle"], "kawa_scan");
    EXPECT_EQ(input["pages"].back(), (json{{"pageNumber", 300}, {"text", "奥付 見本書房 発行"}}));
}

} // namespace
} // namespace tomelet
