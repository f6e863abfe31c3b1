// The book's journal: edits appended to it, a child copy of this program
// killed at each step of an append and of the whole write that ends the
// journal, and files written before the journal existed.
#include "annotation_sync_fixture.h"

#include "annotations/annotation_journal.h"
#include "child_copy.h"
#include "model/json_writer.h"
#include "platform/core/files.h"
#include "test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>

namespace tomelet {
namespace {

namespace fs = std::filesystem;
using Step = AnnotationCacheStore::WriteStep;
using testing::AnnotationSyncTest;
using testing::backendClient;
using testing::bodyOf;
using testing::offlineClient;

constexpr const char* kJournalChildVariable = "TOMELET_TEST_JOURNAL_CHILD";
constexpr const char* kBook = "journal-book";

AnnotationTimestamp now() { return AnnotationTimestamp(std::chrono::system_clock::now()); }

AnnotationHighlight highlightOf(const std::string& id) {
    return testing::highlightNow(kBook, id, HighlightColor::pink, 2);
}

// The book's file before the child starts: two highlights the server has.
BookAnnotationCache seeded() {
    BookAnnotationCache c{kBook};
    c.upsert(highlightOf("s1"));
    c.upsert(highlightOf("s2"));
    c.cursor = "c-1";
    return c;
}

// "+id" for an annotation that must be there and queued, "-id" for one that
// must be gone with its deletion queued, "@page" for this device's position.
void acknowledge(const fs::path& folder, const std::string& what) {
    int fd = ::open((folder / "acknowledged").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    auto line = what + "\n";
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
}

// Edits the book, writes it whole, edits it again, and is killed: at the
// given occurrence of the given step, else (with nothing given) after the
// last edit, optionally leaving half a line at the journal's end.
TEST(AnnotationJournalChild, EditsAndIsKilled) {
    const char* raw = std::getenv(kJournalChildVariable);
    if (!raw) GTEST_SKIP() << "runs only as a child";
    // "folder|step|occurrence|torn"
    std::string s = raw;
    auto a = s.find('|'), b = s.find('|', a + 1), c = s.find('|', b + 1);
    fs::path folder = s.substr(0, a);
    int step = std::stoi(s.substr(a + 1, b - a - 1)), occurrence = std::stoi(s.substr(b + 1, c - b - 1));
    bool torn = s.substr(c + 1) == "torn";

    AnnotationCacheStore store(folder);
    int seen = 0;
    store.setStepHookForTesting([&](Step reached) {
        if (static_cast<int>(reached) == step && ++seen == occurrence) ::kill(::getpid(), SIGKILL);
    });
    auto offline = offlineClient();
    AnnotationSyncEngine engine(offline, store);
    auto edit = [&](int n) {
        auto id = "h" + std::to_string(n);
        auto h = highlightOf(id);
        engine.upsertHighlight(kBook, h, bodyOf(h));
        acknowledge(folder, "+" + id);
    };
    edit(1);
    engine.upsertNote(kBook, AnnotationNote{"n1", kBook, 2, "メモ", {}, {}, "h1", now(), now()},
                      UpsertNoteBody{2, "メモ", {}, {}, "h1"});
    acknowledge(folder, "+n1");
    engine.deleteHighlight(kBook, "s1");
    acknowledge(folder, "-s1");
    engine.writeWhole(kBook);
    edit(2);
    engine.recordReadingPosition(kBook, PutReadingPositionBody{"this-device", "この端末", 41}, now());
    acknowledge(folder, "@41");
    edit(3);
    if (torn) {
        std::ofstream(store.journalFor(kBook), std::ios::app) << R"({"op":{"upsertHighlight":{"id":"h-half)";
    }
    ::kill(::getpid(), SIGKILL);
}

// "folder|base URL|book|…": the child's arguments over the development backend.
std::vector<std::string> childFields() { return testing::childArgumentFields(kJournalChildVariable); }

// Syncs a highlight, then adds a bookmark and removes it, and is killed in
// the whole write after the push that sends both: that write leaves the
// file's content exactly as the first sync left it.
TEST(AnnotationJournalChild, SyncsAndIsKilledWithTheFileReplaced) {
    auto fields = childFields();
    if (fields.size() != 3) GTEST_SKIP() << "runs only as a child";
    const auto& book = fields[2];
    static std::atomic<bool> armed = false;
    AnnotationCacheStore store(fields[0]);
    store.setStepHookForTesting([](Step reached) {
        if (armed && reached == Step::fileReplaced) ::kill(::getpid(), SIGKILL);
    });
    auto api = backendClient(fields[1]);
    AnnotationSyncEngine engine(api, store);
    AnnotationHighlight h{"h1", book, 2, HighlightColor::pink, {AnnotationSelector{"TextQuoteSelector", {}, {}, "本文"}},
                          "本文", now(), now()};
    engine.upsertHighlight(book, h, bodyOf(h));
    engine.sync(book, std::nullopt);
    engine.upsertBookmark(book, AnnotationBookmark{"k1", book, 4, "", now(), now()}, UpsertBookmarkBody{4, std::nullopt});
    engine.deleteBookmark(book, "k1");
    armed = true;
    engine.sync(book, std::nullopt);
}

// The backend client, killed at the start of the request after the first
// `k` highlight writes.
class KilledAfter final : public AnnotationSyncAPI {
public:
    KilledAfter(AnnotationSyncAPI& api, int k) : api_(api), k_(k) {}
    AnnotationSnapshot annotations(const std::string& b, std::stop_token s) override { return api_.annotations(b, s); }
    AnnotationSyncPage annotationChanges(const std::string& b, const std::optional<std::string>& c, std::int64_t l,
                                         std::stop_token s) override {
        return api_.annotationChanges(b, c, l, s);
    }
    void upsertHighlight(const std::string& b, const std::string& id, const UpsertHighlightBody& body,
                         std::stop_token s) override {
        if (sent_++ == k_) ::kill(::getpid(), SIGKILL);
        api_.upsertHighlight(b, id, body, s);
    }
    void deleteHighlight(const std::string& b, const std::string& id, std::stop_token s) override { api_.deleteHighlight(b, id, s); }
    void upsertNote(const std::string& b, const std::string& id, const UpsertNoteBody& body, std::stop_token s) override {
        api_.upsertNote(b, id, body, s);
    }
    void deleteNote(const std::string& b, const std::string& id, std::stop_token s) override { api_.deleteNote(b, id, s); }
    void upsertBookmark(const std::string& b, const std::string& id, const UpsertBookmarkBody& body,
                        std::stop_token s) override {
        api_.upsertBookmark(b, id, body, s);
    }
    void deleteBookmark(const std::string& b, const std::string& id, std::stop_token s) override { api_.deleteBookmark(b, id, s); }
    void putReadingPosition(const std::string& b, const PutReadingPositionBody& body, std::stop_token s) override {
        api_.putReadingPosition(b, body, s);
    }
    ReadingPositionState readingPosition(const std::string& b, const std::optional<std::string>& d,
                                         std::stop_token s) override {
        return api_.readingPosition(b, d, s);
    }

private:
    AnnotationSyncAPI& api_;
    int k_;
    int sent_ = 0;
};

constexpr int kQueuedOffline = 160;

// Queues 160 highlights, all pink, then pushes them and is killed after the
// server has accepted the first k.
TEST(AnnotationJournalChild, PushesAndIsKilledAfterAccepted) {
    auto fields = childFields();
    if (fields.size() != 4) GTEST_SKIP() << "runs only as a child";
    const auto& book = fields[2];
    auto api = backendClient(fields[1]);
    KilledAfter killing(api, std::stoi(fields[3]));
    AnnotationSyncEngine engine(killing, AnnotationCacheStore(fields[0]));
    for (int i = 0; i < kQueuedOffline; ++i) {
        auto h = testing::highlightNow(book, "h" + std::to_string(i), HighlightColor::pink, 2);
        engine.upsertHighlight(book, h, bodyOf(h));
    }
    engine.sync(book, std::nullopt);
}

class AnnotationJournalTest : public AnnotationSyncTest {
protected:
    void SetUp() override {
        if (std::getenv(kJournalChildVariable)) GTEST_SKIP() << "runs only as the parent";
        AnnotationSyncTest::SetUp();
    }

    static std::vector<std::string> acknowledged(const fs::path& folder) {
        std::vector<std::string> out;
        std::ifstream in(folder / "acknowledged");
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    static std::vector<fs::path> leftBeside(const fs::path& folder, const std::string& marker) {
        std::vector<fs::path> out;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().filename().string().find(marker) != std::string::npos) out.push_back(entry.path());
        return out;
    }
    // Everything acknowledged is in the cache and queued.
    static void expectAcknowledged(const BookAnnotationCache& c, const std::vector<std::string>& acks) {
        auto has = [&](const std::string& id) {
            return std::any_of(c.highlights.begin(), c.highlights.end(), [&](const auto& h) { return h.id == id; }) ||
                   std::any_of(c.notes.begin(), c.notes.end(), [&](const auto& n) { return n.id == id; });
        };
        auto queued = [&](const std::string& id, bool deletion) {
            return std::any_of(c.pending.begin(), c.pending.end(), [&](const PendingAnnotationOp& op) {
                auto kind = op.kind();
                bool isDeletion = kind == PendingAnnotationOp::Case::deleteHighlight ||
                                  kind == PendingAnnotationOp::Case::deleteNote ||
                                  kind == PendingAnnotationOp::Case::deleteBookmark;
                return op.annotationId() == id && isDeletion == deletion;
            });
        };
        for (const auto& ack : acks) {
            SCOPED_TRACE(ack);
            auto id = ack.substr(1);
            if (ack[0] == '+') {
                EXPECT_TRUE(has(id));
                EXPECT_TRUE(queued(id, false));
            } else if (ack[0] == '-') {
                EXPECT_FALSE(has(id));
                EXPECT_TRUE(queued(id, true));
            } else {
                ASSERT_TRUE(c.positionState && c.positionState->thisDevice);
                EXPECT_EQ(c.positionState->thisDevice->pageNumber, std::stoll(id));
            }
        }
        EXPECT_EQ(c.pending.size(), c.pendingIds().size() + (c.positionState && c.positionState->thisDevice ? 1 : 0))
            << "an operation queued twice";
    }
};

TEST_F(AnnotationJournalTest, AChildKilledAtAnyStepOfAWriteLosesNothingItAcknowledged) {
    struct Case {
        const char* name;
        int step;  // none (-1): killed after its last edit
        int occurrence;
        bool torn;
    };
    const Case cases[] = {
        {"the journal just made, before its first line", static_cast<int>(Step::journalOpened), 1, false},
        {"the second line appended, before the call returned", static_cast<int>(Step::lineAppended), 2, false},
        {"the whole write's new file synced beside the old", static_cast<int>(Step::temporaryWritten), 1, false},
        {"the old file replaced, the journal not yet removed", static_cast<int>(Step::fileReplaced), 1, false},
        {"the journal removed, before the call returned", static_cast<int>(Step::journalRemoved), 1, false},
        {"the journal begun anew after the whole write", static_cast<int>(Step::journalOpened), 4, false},
        {"the position's line appended", static_cast<int>(Step::lineAppended), 5, false},
        {"killed with the journal holding the latest edits", -1, 0, false},
        {"killed in the middle of a line", -1, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TemporaryDirectory root;
        AnnotationCacheStore store(root.path());
        store.save(seeded());
        auto value = root.path().string() + "|" + std::to_string(c.step) + "|" + std::to_string(c.occurrence) + "|" +
                     (c.torn ? "torn" : "whole");
        auto status = testing::runChildCopy("AnnotationJournalChild.EditsAndIsKilled", kJournalChildVariable, value);
        ASSERT_TRUE(status == -1 || status == 128 + SIGKILL) << status;
        auto acks = acknowledged(root.path());

        auto offline = offlineClient();
        {
            AnnotationSyncEngine reopened(offline, AnnotationCacheStore(root.path()));
            auto cache = reopened.cache(kBook);
            EXPECT_FALSE(reopened.unreadableCache(kBook));
            EXPECT_TRUE(std::any_of(cache.highlights.begin(), cache.highlights.end(),
                                    [](const auto& h) { return h.id == "s2"; }));
            expectAcknowledged(cache, acks);
            EXPECT_TRUE(leftBeside(root.path(), ".tmp-").empty());
            // One more edit on top of whatever the kill left.
            auto h = highlightOf("after");
            reopened.upsertHighlight(kBook, h, bodyOf(h));
            acks.push_back("+after");
            expectAcknowledged(reopened.cache(kBook), acks);
            // On disk before any whole write, as a crash now would leave it.
            auto onDisk = store.read(kBook);
            ASSERT_EQ(onDisk.outcome, AnnotationCacheStore::ReadOutcome::read);
            expectAcknowledged(*onDisk.cache, acks);
        }
        // Closed cleanly: the one file, in the form it always had.
        EXPECT_FALSE(fs::exists(store.journalFor(kBook)));
        EXPECT_TRUE(leftBeside(root.path(), ".unreadable-").empty());
        auto decoded = json::decode<BookAnnotationCache>(std::string_view(files::readFile(store.fileFor(kBook))));
        expectAcknowledged(decoded, acks);
        EXPECT_EQ(decoded.cursor, std::optional<std::string>("c-1"));
    }
}

// A whole write that leaves the file with the bytes it had before (the push
// sent what the journal held, so nothing is queued), killed once the file is
// replaced: the journal left behind belongs to the old file, and the next
// opening queues nothing again.
TEST_F(AnnotationJournalTest, AJournalNeverCountsOnTopOfAFileWrittenAfterIt) {
    auto book = newBook();
    auto status = testing::runChildCopy("AnnotationJournalChild.SyncsAndIsKilledWithTheFileReplaced",
                                        kJournalChildVariable,
                                        folder.path().string() + "|" + backend().baseURL() + "|" + book);
    ASSERT_TRUE(status == -1 || status == 128 + SIGKILL) << status;
    AnnotationCacheStore store(folder.path());
    ASSERT_TRUE(fs::exists(store.journalFor(book))) << "the kill came before the journal was removed";
    auto reopened = engine(folder.path());
    auto cache = reopened->cache(book);
    EXPECT_TRUE(cache.pending.empty());
    EXPECT_TRUE(cache.bookmarks.empty());
    ASSERT_EQ(cache.highlights.size(), 1u);
    // With the bookmark's deletion refused for now, a resent upsert would
    // bring it back on the server.
    backend().clearLog();
    backend().addFault({{"method", "DELETE"}, {"pathPrefix", bookPath(book) + "/bookmarks/"}, {"status", 503}});
    reopened->sync(book, std::nullopt);
    EXPECT_TRUE(backend().logFor("PUT", bookPath(book) + "/bookmarks/").empty());
    EXPECT_TRUE(api().annotations(book).bookmarks.empty());
    backend().clearFaults();
}

// A push killed after the server accepted k of its operations: none of the
// k goes out again, so another device's later recolour of the first stays.
TEST_F(AnnotationJournalTest, APushKilledMidwayNeverSendsAcceptedOperationsAgain) {
    for (int k : {1, 50, 150}) {
        SCOPED_TRACE(k);
        auto book = newBook();
        auto here = folder / ("a" + std::to_string(k));
        auto status = testing::runChildCopy("AnnotationJournalChild.PushesAndIsKilledAfterAccepted", kJournalChildVariable,
                                            here.string() + "|" + backend().baseURL() + "|" + book + "|" +
                                                std::to_string(k));
        ASSERT_TRUE(status == -1 || status == 128 + SIGKILL) << status;
        ASSERT_EQ(api().annotations(book).highlights.size(), static_cast<std::size_t>(k));

        // Device B recolours h0 blue.
        auto other = engine(folder / ("b" + std::to_string(k)));
        auto pulled = other->sync(book, std::nullopt);
        auto h0 = std::find_if(pulled.highlights.begin(), pulled.highlights.end(), [](auto& h) { return h.id == "h0"; });
        ASSERT_NE(h0, pulled.highlights.end());
        auto blue = *h0;
        blue.color = HighlightColor::blue;
        blue.updatedAt = now();
        other->upsertHighlight(book, blue, bodyOf(blue));
        other->sync(book, std::nullopt);

        backend().clearLog();
        auto reopened = engine(here);
        EXPECT_EQ(reopened->cache(book).pending.size(), static_cast<std::size_t>(kQueuedOffline - k));
        auto cache = reopened->sync(book, std::nullopt);
        for (int i = 0; i < kQueuedOffline; ++i) {
            auto sent = backend().logFor("PUT", bookPath(book) + "/highlights/h" + std::to_string(i));
            std::erase_if(sent, [&](const auto& entry) {
                return entry["path"] != bookPath(book) + "/highlights/h" + std::to_string(i);
            });
            EXPECT_EQ(sent.size(), i < k ? 0u : 1u) << "h" << i;
        }
        EXPECT_TRUE(cache.pending.empty());
        auto server = api().annotations(book);
        auto onServer = std::find_if(server.highlights.begin(), server.highlights.end(), [](auto& h) { return h.id == "h0"; });
        ASSERT_NE(onServer, server.highlights.end());
        EXPECT_EQ(onServer->color, HighlightColor::blue);
        auto shown = std::find_if(cache.highlights.begin(), cache.highlights.end(), [](auto& h) { return h.id == "h0"; });
        ASSERT_NE(shown, cache.highlights.end());
        EXPECT_EQ(shown->color, HighlightColor::blue);
    }
}

// A file written before there was a journal (kept as it was written) opens
// with everything in it, is left untouched by opening and closing, and
// after an edit and a clean close holds the edit in the same form.
TEST_F(AnnotationJournalTest, AFileWrittenBeforeTheJournalOpensUnchanged) {
    const auto original = files::readFile(testing::testDataPath("annotations/book-cache-written-whole.json"));
    const auto expected = json::decode<BookAnnotationCache>(std::string_view(original));
    const auto book = expected.bookId;
    ASSERT_FALSE(expected.highlights.empty());
    ASSERT_FALSE(expected.notes.empty());
    ASSERT_FALSE(expected.bookmarks.empty());
    ASSERT_FALSE(expected.pending.empty());
    ASSERT_FALSE(expected.failed.empty());
    ASSERT_TRUE(expected.positionState);

    AnnotationCacheStore store(folder.path());
    files::createDirectories(folder.path());
    files::writeFileAtomically(store.fileFor(book), original);
    auto offline = offlineClient();
    {
        AnnotationSyncEngine engine(offline, AnnotationCacheStore(folder.path()));
        EXPECT_EQ(engine.cache(book), expected);
    }
    EXPECT_EQ(files::readFile(store.fileFor(book)), original);

    AnnotationBookmark added{"k-new", book, 9, "", now(), now()};
    {
        AnnotationSyncEngine engine(offline, AnnotationCacheStore(folder.path()));
        engine.upsertBookmark(book, added, UpsertBookmarkBody{9, std::nullopt});
        engine.deleteNote(book, expected.notes.front().id);
    }
    EXPECT_FALSE(fs::exists(store.journalFor(book)));
    auto after = json::decode<BookAnnotationCache>(std::string_view(files::readFile(store.fileFor(book))));
    auto wanted = expected;
    wanted.upsert(added);
    wanted.pending.push_back(PendingAnnotationOp::upsertBookmark("k-new", UpsertBookmarkBody{9, std::nullopt}));
    wanted.removeAnnotation(expected.notes.front().id);
    wanted.pending.push_back(PendingAnnotationOp::deleteNote(expected.notes.front().id));
    EXPECT_EQ(json::write(after.toJSON()), json::write(wanted.toJSON()));
}

// A journal is read only on top of the file it was begun on; lines that
// don't decode are skipped, whatever follows them still counts.
TEST(AnnotationJournalEntries, OnlyOnTopOfItsOwnFileAndPastBrokenLines) {
    auto line = [](const std::string& id) {
        AnnotationJournalEntry e{PendingAnnotationOp::deleteBookmark(id)};
        return json::write(e.toJSON()) + "\n";
    };
    auto header = annotation_journal::headerLine("abc");
    struct Case {
        const char* name;
        std::string journal;
        std::optional<std::vector<std::string>> ids;
    };
    const Case cases[] = {
        {"its own file", header + line("k1") + line("k2"), std::vector<std::string>{"k1", "k2"}},
        {"another file", annotation_journal::headerLine("def") + line("k1"), std::nullopt},
        {"no file yet, read on top of one", annotation_journal::headerLine("") + line("k1"), std::nullopt},
        {"a header cut short", header.substr(0, 8), std::nullopt},
        {"empty", "", std::nullopt},
        {"a last line cut short", header + line("k1") + line("k2").substr(0, 10), std::vector<std::string>{"k1"}},
        {"a line cut short, then a later one", header + line("k1").substr(0, 10) + "\n" + line("k2"),
         std::vector<std::string>{"k2"}},
        {"garbage and blank lines", header + "\n{]\n" + line("k1") + "\xff\xfe\n", std::vector<std::string>{"k1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto entries = annotation_journal::entries(c.journal, "abc");
        ASSERT_EQ(entries.has_value(), c.ids.has_value());
        if (!entries) continue;
        std::vector<std::string> ids;
        for (const auto& e : *entries) ids.push_back(*e.op.annotationId());
        EXPECT_EQ(ids, *c.ids);
    }
}

} // namespace
} // namespace tomelet
