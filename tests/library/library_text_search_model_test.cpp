// The library text search model on a manual main actor: the backend search
// against the development backend (answers, failures, a held request that is
// cancelled) and the offline search over documents stored on this computer
// when the backend's port is closed.
#include "library/library_text_search_model.h"

#include "backend/api_client.h"
#include "dev_backend_fixture.h"
#include "diagnostics/user_facing_message.h"
#include "embeddings/docling_document_cache.h"
#include "platform/crypto/digest.h"
#include "run_until.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <fstream>

namespace tomelet {
namespace {

namespace fs = std::filesystem;
using testing::runUntil;
using Kind = LibraryTextSearchPhase::Kind;

Book searchedBook(std::string id) {
    Book b;
    b.id = std::move(id);
    b.title = "本 " + b.id;
    b.status = "ready";
    return b;
}

class LibraryTextSearchModelTest : public testing::DevBackendTest {
protected:
    static APIClient clientAt(const std::string& baseURL) {
        return APIClient(baseURL, APIClient::Dependencies{nullptr, [](std::stop_token) { return std::nullopt; }, {}});
    }

    // The same model searches online or offline depending on the client it is given. The client is
    // captured by reference and must outlive the model, which the fixture's own clients do.
    std::unique_ptr<LibraryTextSearchModel> makeModel(APIClient& client) {
        LibraryTextSearchModel::Dependencies deps;
        deps.search = [&client](const std::string& query, std::stop_token stop) {
            return client.searchLibrary(query, LibraryTextSearchModel::kBackendHitLimit, stop);
        };
        deps.documentCache = &documents;
        deps.mainActor = &actor;
        return std::make_unique<LibraryTextSearchModel>(std::move(deps));
    }

    // Runs a search to its end.
    void search(LibraryTextSearchModel& model, const std::string& query, const std::vector<Book>& books,
                const std::set<std::string>& local = {}) {
        bool done = false;
        // The empty braces are a stop token without a source, so this search can't be cancelled.
        // local holds the identifiers of the books whose documents are kept on this computer.
        model.search(query, books, local, {}, [&] { done = true; });
        ASSERT_TRUE(runUntil(actor, [&] { return done; }));
    }

    // Stores a document for the book the way the application keeps one.
    void storeDocument(const std::string& bookId, const nlohmann::json& document) {
        // Serialized once and used for both the digest and the file, so that the manifest's
        // SHA-256 belongs to exactly the bytes that are stored.
        const auto bytes = document.dump();
        BookDocumentManifest manifest;
        manifest.bookId = bookId;
        manifest.format = "docling-json";
        manifest.documentSha256 = crypto::sha256Hex(bytes);
        manifest.createdAt = manifest.updatedAt = "2026-01-01T00:00:00Z";
        const auto file = scratch / (bookId + ".json");
        // The stream is a temporary and closes at the end of the statement, so the whole text is
        // in the file before the cache is given it.
        std::ofstream(file, std::ios::binary) << bytes;
        documents.store(file, manifest);
        // Does no harm if the cache has moved the file away, since removing a missing file is not
        // an error.
        fs::remove(file);
    }

    // Builds the small part of a document these tests need. The pair {"本文", 1} becomes a text
    // entry whose prov list has one object with page_no 1.
    static nlohmann::json documentWith(std::vector<std::pair<std::string, int>> texts) {
        auto list = nlohmann::json::array();
        for (const auto& [text, page] : texts) list.push_back({{"text", text}, {"prov", {{{"page_no", page}}}}});
        return {{"texts", list}};
    }

    std::size_t searchRequests() { return backend().logFor("POST", "/search/semantic").size(); }

    testing::TemporaryDirectory stores;
    testing::TemporaryDirectory scratch;
    ManualMainActor actor;
    DoclingDocumentCache documents{stores / "DoclingDocument"};
    APIClient api = clientAt(backend().baseURL());
    APIClient closed = clientAt("http://127.0.0.1:1");
};

TEST_F(LibraryTextSearchModelTest, ShortQueriesSendNothingAndAnswersAreGroupedWithTheirSource) {
    auto model = makeModel(api);
    std::vector<Kind> phases;
    auto watch = model->phase.changed.connect([&] { phases.push_back(model->phase->kind); });
    // The counts below are exact, so requests logged by earlier tests must not be in the log.
    backend().clearLog();
    // Trimmed, the query is one character long, which is too short to search for. The model stays
    // idle and the backend hears nothing.
    search(*model, "  字 ", {searchedBook("A")});
    EXPECT_EQ(model->phase->kind, Kind::idle);
    EXPECT_EQ(searchRequests(), 0u);

    // Four hits become two groups. Book A has pages 12, 3 and 12 again, and the repeated page is
    // dropped, leaving 12 and 3 in the order of the answer. The katakana text counts as containing
    // the hiragana query, so page 12 is given a highlight, while "別" doesn't contain it and has
    // none.
    const nlohmann::json answer = {
        {"mode", "lexical"},
        {"queryEmbedding", {{"status", "key_rejected"}}},
        {"hits",
         {{{"bookId", "A"}, {"title", "x"}, {"pageNumber", 12}, {"text", "カタカナの本文"}, {"score", 1.0}},
          {{"bookId", "B"}, {"title", "x"}, {"pageNumber", 1}, {"text", "かたかな"}, {"score", 1.0}},
          {{"bookId", "A"}, {"title", "x"}, {"pageNumber", 3}, {"text", "別"}, {"score", 1.0}},
          {{"bookId", "A"}, {"title", "x"}, {"pageNumber", 12}, {"text", "重複"}, {"score", 1.0}}}}};
    // A fault with status 200 serves as a scripted answer. The count of 1 uses it up with this one
    // search.
    backend().addFault({{"method", "POST"}, {"path", "/search/semantic"}, {"status", 200}, {"body", answer.dump()},
                        {"count", 1}});
    // Forgets the changes of the first search, so that front() is the first phase of this one.
    phases.clear();
    search(*model, " かたかな ", {searchedBook("A"), searchedBook("B")});
    EXPECT_EQ(phases.front(), Kind::searching);
    ASSERT_EQ(model->phase->kind, Kind::finished);
    const auto& result = model->phase->result;
    EXPECT_EQ(result.query, "かたかな");
    EXPECT_EQ(result.source, LibraryTextSearchSource::lexical(LibraryTextSearchModel::lexicalReason("key_rejected")));
    ASSERT_EQ(result.groups.size(), 2u);
    ASSERT_EQ(result.groups[0].matches.size(), 2u);
    EXPECT_EQ(result.groups[0].matches[0].pageNumber, 12);
    EXPECT_EQ(result.groups[0].matches[0].highlightQuery, "かたかな");
    EXPECT_EQ(result.groups[0].matches[1].pageNumber, 3);
    EXPECT_EQ(result.groups[0].matches[1].highlightQuery, std::nullopt);

    // The request carried the trimmed query and the hit limit.
    auto requests = backend().logFor("POST", "/search/semantic");
    ASSERT_EQ(requests.size(), 1u);
    auto body = nlohmann::json::parse(requests[0]["body"].get<std::string>());
    EXPECT_EQ(body["query"], "かたかな");
    // Written as a number on purpose: comparing with kBackendHitLimit would not notice a change of
    // the constant.
    EXPECT_EQ(body["limit"], 30);
}

TEST_F(LibraryTextSearchModelTest, AServerFailureIsShownAndNotSearchedOffline) {
    // Two failures are needed, one for the direct call that yields the expected text and one for
    // the model's own search.
    backend().addFault({{"method", "POST"}, {"path", "/search/semantic"}, {"status", 500}, {"body", "down"}, {"count", 2}});
    std::string expected;
    try {
        api.searchLibrary("本文", 30);
        FAIL() << "the fault should have failed the call";
    } catch (const Error& error) {
        expected = userFacingMessage(error, "本文を検索できませんでした。もう一度お試しください。");
    }
    auto model = makeModel(api);
    // The stored document contains the query and its book is listed as kept here. A fall back to
    // the offline search would find it and finish, so the failed phase proves that there was none.
    storeDocument("A", documentWith({{"本文", 1}}));
    search(*model, "本文", {searchedBook("A")}, {"A"});
    ASSERT_EQ(model->phase->kind, Kind::failed);
    EXPECT_EQ(model->phase->message, expected);
}

TEST_F(LibraryTextSearchModelTest, ClosedPortSearchesTheDocumentsStoredHere) {
    // The pages are stored as 9 and then 2 but expected as 2 and then 9, so offline matches are
    // ordered by page. The text of page 2 has a space inside the words and still matches.
    storeDocument("A", documentWith({{"九頁に東京大学", 9}, {"二頁の東京 大学", 2}}));
    storeDocument("C", documentWith({{"関係ない", 1}}));
    // "B" is kept here but has no document; "D" has one but isn't listed as kept.
    storeDocument("D", documentWith({{"東京大学", 1}}));
    auto model = makeModel(closed);
    search(*model, "東京大学", {searchedBook("D"), searchedBook("A"), searchedBook("B"), searchedBook("C")}, {"A", "B", "C"});
    ASSERT_EQ(model->phase->kind, Kind::finished);
    const auto& result = model->phase->result;
    // The 2 counts the documents that were searched, A and C, and not those that matched. B has no
    // document to read and D is not listed as kept here.
    EXPECT_EQ(result.source, LibraryTextSearchSource::offline(2));
    ASSERT_EQ(result.groups.size(), 1u);
    EXPECT_EQ(result.groups[0].book.id, "A");
    ASSERT_EQ(result.groups[0].matches.size(), 2u);
    EXPECT_EQ(result.groups[0].matches[0].pageNumber, 2);
    EXPECT_EQ(result.groups[0].matches[1].pageNumber, 9);

    // No book kept here: finished with nothing searched.
    search(*model, "東京大学", {searchedBook("A")}, {});
    EXPECT_EQ(model->phase.get(), LibraryTextSearchPhase::finished({"東京大学", LibraryTextSearchSource::offline(0), {}}));
}

TEST_F(LibraryTextSearchModelTest, AManifestWhoseDigestNamesNoFileIsSkippedAndDeletesNothing) {
    // A manifest naming a digest that would walk out of the book's folder.
    const auto victim = stores / "victim.json";
    // The file contains the query, so reading it by mistake would show up as a match below.
    std::ofstream(victim) << documentWith({{"東京大学", 1}}).dump();
    const auto folder = documents.bookDirectory("E");
    fs::create_directories(folder);
    BookDocumentManifest manifest;
    manifest.bookId = "E";
    manifest.documentSha256 = "../../victim.json";
    // The manifest is written directly, without going through store, which would need a document
    // file. The book's folder therefore has to be created first.
    documents.writeManifest(manifest, "E");
    auto model = makeModel(closed);
    search(*model, "東京大学", {searchedBook("E")}, {"E"});
    // The count is 0: a document that can't be resolved is not counted as searched, and the search
    // still finishes normally.
    EXPECT_EQ(model->phase.get(), LibraryTextSearchPhase::finished({"東京大学", LibraryTextSearchSource::offline(0), {}}));
    EXPECT_TRUE(fs::exists(victim));
    // Asks the cache directly as well, because a lookup that fails might tidy up the file it
    // rejected. The file has to survive this call too.
    EXPECT_FALSE(documents.documentData("E", manifest).has_value());
    EXPECT_TRUE(fs::exists(victim));
}

TEST_F(LibraryTextSearchModelTest, ACancelledSearchPublishesNothing) {
    auto model = makeModel(api);
    const auto hold = backend().hold({{"method", "POST"}, {"path", "/search/semantic"}, {"count", 1}});
    std::stop_source stop;
    bool done = false;
    model->search("本文", {searchedBook("A")}, {}, stop.get_token(), [&] { done = true; });
    // The phase changes inside search itself, before the main actor has had a turn.
    EXPECT_EQ(model->phase->kind, Kind::searching);
    std::atomic<int> held{0};
    {
        // The blocking wait runs on its own thread so that the main actor can keep turning. The
        // values 1 and 2 separate a held request from a timeout, and both end the loop.
        auto waiter = spawnThread([&] { held = backend().waitUntilHeld(hold) ? 1 : 2; });
        ASSERT_TRUE(runUntil(actor, [&] { return held != 0; }));
    }
    ASSERT_EQ(held, 1);
    // Stopped before the release, so the answer comes back to a search that is already cancelled.
    stop.request_stop();
    backend().release(hold);
    ASSERT_TRUE(runUntil(actor, [&] { return done; }));
    // The completion is called, but the phase stays as it was. The model doesn't go back to idle
    // by itself, so whoever cancels a search has to expect a phase that still says searching.
    EXPECT_EQ(model->phase->kind, Kind::searching);

    // Offline too: a search stopped while the closed port is tried, or
    // between the stored books, ends without a result.
    storeDocument("A", documentWith({{"本文", 1}}));
    storeDocument("B", documentWith({{"本文", 1}}));
    auto offline = makeModel(closed);
    std::stop_source stopOffline;
    done = false;
    offline->search("本文", {searchedBook("A"), searchedBook("B")}, {"A", "B"}, stopOffline.get_token(), [&] { done = true; });
    // Requested before the main actor has run at all. Both books are kept here and contain the
    // query, so a search that ignored the stop would end as finished.
    stopOffline.request_stop();
    ASSERT_TRUE(runUntil(actor, [&] { return done; }));
    EXPECT_EQ(offline->phase->kind, Kind::searching);
}

} // namespace
} // namespace tomelet
