/*
 * Checks the store that keeps the import queue in one JSON file shared by the app and the command
 * line. A save writes a whole numbered snapshot; an edit such as retry or clear waits for the
 * queue lock and writes the file back one revision higher. The tests take a snapshot to bytes and
 * back, damage the file in whole or in part, and then let saves and edits cross, where a save has
 * to fold in an edit it has not seen. A second store object or a peer process plays the other
 * writer.
 */
#include "ingest/tomelet_import_queue_store.h"

#include "diagnostics/activity_log.h"
#include "model/tomelet_agent_error.h"
#include "platform/core/error.h"
#include "platform/core/localization.h"
#include "platform/core/uuid.h"
#include "platform/core/worker_pool.h"
#include "platform/process/subprocess.h"
#include "japanese_text.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>
#include <cmath>
#include <fstream>
#include <future>
#include <limits>
#include <set>
#include <sstream>

namespace tomelet {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = ProcessingQueueItemKind;
using State = ImportQueueItemState;

// Only an import gets a URL. A job that is not completed starts at 0.25 rather than 0, so a retry
// that resets the progress shows up as a change. The name mixes a space and a character outside
// ASCII, which the file stores as they are in filename but percent-encoded in url.
ImportQueueItem makeItem(Kind kind, State state, std::optional<std::string> bookId = std::nullopt) {
    ImportQueueItem item;
    item.id = makeUUID();
    item.kind = kind;
    item.filename = "本 " + item.id.substr(0, 4) + ".pdf";
    if (kind == Kind::importPDF) item.url = "/books/" + item.filename;
    item.state = state;
    item.progress = state == State::completed ? 1 : 0.25;
    item.message = "メッセージ";
    item.bookId = std::move(bookId);
    return item;
}

// The file keeps whole seconds only, so the time is cut here; with its fraction a snapshot would
// not compare equal to the one read back.
TomeletImportQueueSnapshot makeSnapshot(std::int64_t revision, std::vector<ImportQueueItem> items) {
    TomeletImportQueueSnapshot snapshot;
    snapshot.revision = revision;
    snapshot.items = std::move(items);
    snapshot.updatedAt = wholeSecondDate(std::chrono::system_clock::now());
    return snapshot;
}

std::string readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::string> ids(const std::vector<ImportQueueItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.id);
    return out;
}

template <class F>
std::string agentErrorText(F f) {
    try {
        f();
    } catch (const TomeletAgentError& error) {
        EXPECT_EQ(error.errorCase(), TomeletAgentError::Case::invalidArguments);
        return error.text();
    }
    return "(no error)";
}

class QueueStoreTest : public ::testing::Test {
protected:
    testing::TemporaryDirectory dir;
    // Neither the support folder nor ImportQueue exists at first, which lets tests check that
    // reading creates nothing. The store is given the log's address, so the log has to be declared
    // before it and outlive it.
    fs::path file = dir / "support" / "ImportQueue" / "state.json";
    TomeletActivityLog log{dir / "events.ndjson"};
    TomeletImportQueueStore store{{.fileURL = file, .activityLog = &log}};

    // Writes `items` as revision `revision` through a store of its own, as
    // another process would.
    void seed(std::int64_t revision, std::vector<ImportQueueItem> items) {
        // A store of its own also has no latest revision yet. The retry test relies on this when
        // it seeds revision 4 over a file its edit left at 5: a store that already knew 5 would
        // drop that save.
        TomeletImportQueueStore other({.fileURL = file});
        other.save(makeSnapshot(revision, std::move(items)));
    }
};

TEST_F(QueueStoreTest, NoFileReadsEmptyAndTheFirstSaveCreatesFoldersAndFile) {
    auto loaded = store.load();
    EXPECT_EQ(loaded, TomeletImportQueueSnapshot::empty());
    EXPECT_EQ(loaded.revision, 0);
    EXPECT_TRUE(loaded.items.empty());
    EXPECT_FALSE(loaded.isPaused);
    EXPECT_EQ(store.latestRevision(), 0);
    EXPECT_FALSE(fs::exists(file.parent_path()));

    auto snapshot = makeSnapshot(1, {makeItem(Kind::importPDF, State::queued)});
    store.save(snapshot);
    EXPECT_EQ(store.latestRevision(), 1);
    EXPECT_EQ(TomeletImportQueueStore({.fileURL = file}).load(), snapshot);
    // The file names the user's books.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms(0600));
    EXPECT_EQ(fs::status(file.parent_path()).permissions() & fs::perms::all, fs::perms(0700));
}

TEST_F(QueueStoreTest, TheFileIsPrettySortedWithSlashesAndWholeSecondsInUTC) {
    ImportQueueItem item;
    item.id = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
    item.kind = Kind::importPDF;
    item.url = "/books/a b/本.pdf";
    item.filename = "本.pdf";
    item.state = State::processing;
    item.progress = 0.5;
    item.message = "処理中";
    item.bookId = "book/1";
    TomeletImportQueueSnapshot snapshot = makeSnapshot(3, {item});
    snapshot.isPaused = true;
    // A clock reading with a fraction: written to the whole second.
    snapshot.updatedAt = wholeSecondDate(std::chrono::sys_days{std::chrono::year{2026} / 12 / 17} + 19h + 54min +
                                         23s + 750ms);
    // The bytes are pinned down exactly: keys sorted, a space on both sides of each colon, slashes
    // and Japanese text left unescaped, and the URL percent-encoded. The 750 ms are gone, so
    // 19:54:23.75 is written as 19:54:23Z and not rounded up to 24.
    store.save(snapshot);
    EXPECT_EQ(readBytes(file), R"({
  "isPaused" : true,
  "items" : [
    {
      "bookId" : "book/1",
      "filename" : "本.pdf",
      "id" : "E621E1F8-C36C-495A-93FC-0C247A3E6E5F",
      "kind" : "importPDF",
      "message" : "処理中",
      "progress" : 0.5,
      "state" : "processing",
      "url" : "file:///books/a%20b/%E6%9C%AC.pdf"
    }
  ],
  "revision" : 3,
  "schemaVersion" : "tomelet.processing-queue.v2",
  "updatedAt" : "2026-12-17T19:54:23Z"
})");
}

TEST_F(QueueStoreTest, ASaveOlderThanTheLatestRevisionIsDroppedAndAFailedSaveChangesNothing) {
    seed(7, {makeItem(Kind::importPDF, State::queued)});
    ASSERT_EQ(store.load().revision, 7);
    EXPECT_EQ(store.latestRevision(), 7);
    const auto seven = readBytes(file);

    EXPECT_NO_THROW(store.save(makeSnapshot(6, {})));
    EXPECT_EQ(readBytes(file), seven);

    // An equal revision is still written, so only a strictly lower one is dropped.
    auto again = makeSnapshot(7, {makeItem(Kind::reprocessBook, State::queued, "b")});
    store.save(again);
    EXPECT_EQ(TomeletImportQueueStore({.fileURL = file}).load(), again);
    const auto written = readBytes(file);

    // A progress that is not a number can't be written: the save fails and
    // leaves the file and the revision as they were.
    auto broken = makeItem(Kind::importPDF, State::processing);
    broken.progress = std::nan("");
    // The failed save must not record revision 9 either, or a later save numbered 8 would be
    // dropped as old.
    EXPECT_THROW(store.save(makeSnapshot(9, {broken})), tomelet::json::EncodingError);
    EXPECT_EQ(store.latestRevision(), 7);
    EXPECT_EQ(readBytes(file), written);
}

TEST_F(QueueStoreTest, AFileThatIsNotOurStateReadsAsEmptyAndIsSetAsideBeforeTheNextSave) {
    const auto stored = makeSnapshot(5, {makeItem(Kind::importPDF, State::failed, "b")});
    const auto valid = encodeQueueFile(stored);
    // Changes the first match in a copy, so each case damages one spot of an otherwise valid file.
    // If the text is missing, replace gets npos and throws, which ends the test instead of feeding
    // the valid file in as damaged.
    auto replaced = [&](const std::string& from, const std::string& to) {
        auto text = valid;
        auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    const std::string date = wholeSecondDateText(stored.updatedAt);
    struct Case {
        const char* what;
        std::string bytes;
    };
    // The first 19 characters of a date run up to the seconds, as in 2026-12-17T12:00:00, so
    // cutting there removes the Z. The nested arrays are balanced and thus well-formed JSON; what
    // they try is the reader's depth, which must end in an empty state and not in a used-up stack.
    const std::vector<Case> cases = {
        {"fractional seconds", replaced(date, date.substr(0, 19) + ".5Z")},
        {"a date without a zone", replaced(date, date.substr(0, 19))},
        {"a missing key", replaced(R"("isPaused" : false,)", "")},
        {"a value of another type", replaced(R"("revision" : 5)", R"("revision" : "5")")},
        {"an earlier schema", replaced("processing-queue.v2", "processing-queue.v1")},
        {"a truncated file", valid.substr(0, valid.size() / 2)},
        // (Bytes that are not UTF-8 cost only their job: see below.)
        {"not JSON", "not json"},
        {"an empty file", ""},
        {"deep nesting", std::string(100000, '[') + std::string(100000, ']')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A folder for each case, so that the count of files set aside below can be exactly one.
        // The log is shared, which is why it holds one warning for each case at the end.
        testing::TemporaryDirectory folder;
        auto target = folder / "state.json";
        writeBytes(target, c.bytes);
        TomeletImportQueueStore reader({.fileURL = target, .activityLog = &log});
        EXPECT_EQ(reader.load(), TomeletImportQueueSnapshot::empty());
        EXPECT_EQ(reader.latestRevision(), 0);

        auto next = makeSnapshot(1, {makeItem(Kind::importPDF, State::queued)});
        // The damaged file counts as revision 0, so revision 1 is accepted. The save first moves
        // the old bytes to another name, where the check below finds them unchanged.
        reader.save(next);
        EXPECT_EQ(reader.load(), next);
        std::vector<fs::path> setAside;
        for (const auto& entry : fs::directory_iterator(folder.path())) {
            if (entry.path().filename().string().starts_with("state.json.unreadable-")) setAside.push_back(entry.path());
        }
        ASSERT_EQ(setAside.size(), 1u);
        EXPECT_EQ(readBytes(setAside[0]), c.bytes);
    }
    auto warnings = log.entries({.minimumLevel = TomeletLogLevel::warning});
    ASSERT_EQ(warnings.size(), cases.size());
    EXPECT_EQ(warnings[0].event, "queue.file-set-aside");
    EXPECT_EQ(warnings[0].subsystem, "ingest");
    EXPECT_TRUE(warnings[0].metadata.at("file").starts_with("state.json.unreadable-"));
}

TEST_F(QueueStoreTest, AnItemThatIsNotAJobIsLeftOutAndLoggedAndTheOthersAreKept) {
    std::vector<ImportQueueItem> items;
    for (int i = 0; i < 4; ++i) items.push_back(makeItem(Kind::importPDF, State::completed, "b" + std::to_string(i)));
    items.push_back(makeItem(Kind::importPDF, State::queued));
    items.push_back(makeItem(Kind::importPDF, State::queued));
    items.push_back(makeItem(Kind::importPDF, State::failed));
    auto text = encodeQueueFile(makeSnapshot(7, items));
    // The sixth item gets an id that is no UUID, the seventh a state no job has.
    auto replace = [&](const std::string& from, const std::string& to) {
        auto at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
    };
    replace(items[5].id, "not-a-uuid");
    replace(R"("state" : "failed")", R"("state" : "lost")");
    writeBytes(file, text);

    const std::vector<ImportQueueItem> kept(items.begin(), items.begin() + 5);
    auto loaded = store.load();
    EXPECT_EQ(ids(loaded.items), ids(kept));
    EXPECT_EQ(loaded.revision, 7);
    auto dropped = log.entries({.minimumLevel = TomeletLogLevel::warning});
    // Two jobs are dropped but one warning is logged. Its reason is about the first of them, with
    // the position counted from 0: the sixth job is items[5].
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].event, "queue.items-dropped");
    EXPECT_EQ(dropped[0].metadata.at("count"), "2");
    // The log's own language: where in the file, and the codec's words.
    const auto& reason = dropped[0].metadata.at("reason");
    EXPECT_TRUE(reason.starts_with("items[5]")) << reason;
    EXPECT_FALSE(testing::holdsJapanese(reason)) << reason;

    // The app's next save keeps the file's good jobs and sets nothing aside.
    store.save(makeSnapshot(8, kept));
    EXPECT_EQ(ids(store.load().items), ids(kept));
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("state.json.unreadable-")) << entry.path();
    }
}

// A job whose file name holds raw Shift-JIS bytes (not UTF-8) costs that job
// alone: the queued job beside it is still there to run.
TEST_F(QueueStoreTest, AJobWithBytesThatAreNotUTF8IsLeftOutAndLoggedAndTheOthersAreKept) {
    std::vector<ImportQueueItem> items{makeItem(Kind::importPDF, State::queued), makeItem(Kind::importPDF, State::queued),
                                       makeItem(Kind::importPDF, State::completed, "b1")};
    auto text = encodeQueueFile(makeSnapshot(3, items));
    // Finds the plain name in filename only, since the url value holds it percent-encoded. The
    // bytes put in its place are not valid UTF-8, and the rest of the file stays as it was.
    const auto at = text.find(items[0].filename);
    ASSERT_NE(at, std::string::npos);
    // "あ.pdf" in Shift-JIS.
    text.replace(at, items[0].filename.size(), "\x82\xA0.pdf");
    writeBytes(file, text);

    auto loaded = store.load();
    EXPECT_EQ(ids(loaded.items), ids({items[1], items[2]}));
    EXPECT_EQ(loaded.revision, 3);
    auto dropped = log.entries({.minimumLevel = TomeletLogLevel::warning});
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].event, "queue.items-dropped");
    EXPECT_EQ(dropped[0].metadata.at("count"), "1");
    EXPECT_EQ(dropped[0].metadata.at("reason"), "a job whose text is not valid UTF-8");
}

TEST_F(QueueStoreTest, RetryRefusesWithTheExactTextsAndMovesARetriedJobToTheEnd) {
    auto failedReprocess = makeItem(Kind::reprocessBook, State::failed, "book-1");
    // A failed import that already has a book is the one failed job that can't be retried here.
    // The reprocess job also has a book, yet is accepted, so the refusal needs both the kind and
    // the book.
    auto failedImportWithBook = makeItem(Kind::importPDF, State::failed, "book-2");
    auto failedImport = makeItem(Kind::importPDF, State::failed);
    auto completed = makeItem(Kind::generateBookExports, State::completed, "book-3");
    auto queued = makeItem(Kind::importPDF, State::queued);
    const std::vector<ImportQueueItem> items{failedReprocess, failedImportWithBook, failedImport, completed, queued};

    struct Refusal {
        std::string jobId;
        const char* text;
    };
    for (const auto& r : std::vector<Refusal>{
             {makeUUID(), "Import job was not found"},
             {completed.id, "Import job is not failed"},
             {queued.id, "Import job is not failed"},
             {failedImportWithBook.id, "Import job owns incomplete remote data and must be retried from Tomelet"},
         }) {
        seed(4, items);
        const auto before = readBytes(file);
        EXPECT_EQ(agentErrorText([&] { store.retryFailedJob(r.jobId); }), r.text);
        EXPECT_EQ(readBytes(file), before);
    }

    struct Retry {
        ImportQueueItem item;
        const char* message;
    };
    for (const auto& r : std::vector<Retry>{{failedReprocess, "再解析の再試行待ち"}, {failedImport, "再試行待ち"}}) {
        seed(4, items);
        // Identifiers are UUIDs: either case names the job.
        std::string lower = r.item.id;
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The id goes in as lower case, but the stored job keeps its own spelling. A retry sets
        // the job to queued at progress 0 and leaves its book; the file goes from revision 4 to 5.
        auto result = store.retryFailedJob(lower);
        EXPECT_EQ(result.item.id, r.item.id);
        EXPECT_EQ(result.item.state, State::queued);
        EXPECT_EQ(result.item.progress, 0);
        EXPECT_EQ(result.item.message, localized(r.message));
        EXPECT_EQ(result.item.bookId, r.item.bookId);
        auto stored = TomeletImportQueueStore({.fileURL = file}).load();
        EXPECT_EQ(stored, result.snapshot);
        EXPECT_EQ(stored.revision, 5);
        ASSERT_EQ(stored.items.size(), items.size());
        EXPECT_EQ(stored.items.back(), result.item);
        EXPECT_EQ(std::count_if(stored.items.begin(), stored.items.end(),
                                [&](const auto& i) { return i.id == r.item.id; }),
                  1);
    }
}

TEST_F(QueueStoreTest, ClearPruneAndRemoveEachTakeTheirJobsInQueueOrder) {
    auto completed = makeItem(Kind::importPDF, State::completed, "book-1");
    auto failedImportWithBook = makeItem(Kind::importPDF, State::failed, "book-2");
    auto failedReprocessWithBook = makeItem(Kind::reprocessBook, State::failed, "book-2");
    auto failedImport = makeItem(Kind::importPDF, State::failed);
    auto needsReview = makeItem(Kind::importPDF, State::needsReview, "book-3");
    auto failedMetadata = makeItem(Kind::regenerateBibliographicMetadata, State::failed);
    auto processing = makeItem(Kind::reprocessBook, State::processing, "book-2");
    auto queued = makeItem(Kind::importPDF, State::queued);
    auto cancelling = makeItem(Kind::importPDF, State::cancelling, "book-20");
    const std::vector<ImportQueueItem> items{completed,   failedImportWithBook, failedReprocessWithBook,
                                             failedImport, needsReview,          failedMetadata,
                                             processing,   queued,               cancelling};

    struct Case {
        const char* edit;
        std::function<TomeletImportQueueStore::EditResult()> run;
        std::vector<ImportQueueItem> removed;
    };
    // Clear takes the jobs that are completed, in need of review or failed, except the failed
    // import that has a book. Prune takes only failed jobs without a book. Remove goes by the book
    // alone, so it takes the job that is still processing too. The cancelling job of book-20 stays
    // in all three.
    const std::vector<Case> cases = {
        {"clear", [&] { return store.clearFinishedJobs(); },
         {completed, failedReprocessWithBook, failedImport, needsReview, failedMetadata}},
        {"prune", [&] { return store.pruneFailedJobs(); }, {failedImport, failedMetadata}},
        // An exact match only: "book-20" and "BOOK-2" are other books.
        {"remove", [&] { return store.removeJobs("book-2"); },
         {failedImportWithBook, failedReprocessWithBook, processing}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.edit);
        seed(10, items);
        auto result = c.run();
        EXPECT_EQ(ids(result.removed), ids(c.removed));
        std::vector<std::string> kept;
        for (const auto& item : items) {
            if (std::find(c.removed.begin(), c.removed.end(), item) == c.removed.end()) kept.push_back(item.id);
        }
        EXPECT_EQ(ids(result.snapshot.items), kept);
        EXPECT_EQ(result.snapshot.revision, 11);
        EXPECT_EQ(TomeletImportQueueStore({.fileURL = file}).load(), result.snapshot);
    }
}

TEST_F(QueueStoreTest, AnEditThatChangesNothingWritesNothing) {
    // No file (not even its folder): nothing is created.
    EXPECT_EQ(agentErrorText([&] { store.retryFailedJob(makeUUID()); }), "Import job was not found");
    EXPECT_TRUE(store.clearFinishedJobs().removed.empty());
    EXPECT_TRUE(store.pruneFailedJobs().removed.empty());
    EXPECT_TRUE(store.removeJobs("book").removed.empty());
    EXPECT_FALSE(fs::exists(file.parent_path()));

    // An unreadable file is left as it is.
    writeBytes(file, "{");
    // The file reads as empty, so the job is not found. Since nothing is saved, the file is not
    // set aside either.
    EXPECT_EQ(agentErrorText([&] { store.retryFailedJob(makeUUID()); }), "Import job was not found");
    EXPECT_TRUE(store.clearFinishedJobs().removed.empty());
    EXPECT_EQ(readBytes(file), "{");

    // Nothing finished, nothing failed without a book, no job of the book.
    seed(3, {makeItem(Kind::importPDF, State::queued), makeItem(Kind::importPDF, State::failed, "book-1")});
    const auto before = readBytes(file);
    // The list is built in full before the loop body runs, so all three edits have been made when
    // the first result is checked. Each reports the revision it found, 3, because an edit that
    // takes nothing does not raise it.
    for (auto result : {store.clearFinishedJobs(), store.pruneFailedJobs(), store.removeJobs("book-2")}) {
        EXPECT_TRUE(result.removed.empty());
        EXPECT_EQ(result.snapshot.revision, 3);
    }
    EXPECT_EQ(readBytes(file), before);
}

TEST_F(QueueStoreTest, TheFileComesFromTheEnvironmentUnlessTheValueIsEmpty) {
    const fs::path data = dir / "data";
    struct Case {
        std::optional<std::string> value;
        fs::path expected;
    };
    // A missing variable and an empty one both lead to the default under the data folder. The
    // other two values are kept exactly, with the leading space and the .. part, since paths
    // compare by their parts and not by the file they reach.
    for (const auto& c : std::vector<Case>{
             {std::nullopt, data / "Tomelet" / "ImportQueue" / "state.json"},
             {"", data / "Tomelet" / "ImportQueue" / "state.json"},
             // The file itself, used as it stands.
             {"relative/../queue.json", "relative/../queue.json"},
             {" /tmp/x.json", " /tmp/x.json"},
         }) {
        Environment env{{"XDG_DATA_HOME", data.string()}};
        if (c.value) env = Environment{{"XDG_DATA_HOME", data.string()}, {"TOMELET_AGENT_IMPORT_QUEUE_PATH", *c.value}};
        EXPECT_EQ(TomeletImportQueueStore({}, env).fileURL(), c.expected);
    }
    // A location given by the caller wins.
    Environment env{{"TOMELET_AGENT_IMPORT_QUEUE_PATH", "/elsewhere.json"}};
    EXPECT_EQ(TomeletImportQueueStore({.fileURL = file}, env).fileURL(), file);
}

TEST_F(QueueStoreTest, TheDefaultFolderAloneIsMarkedAsExcludedFromBackups) {
    const fs::path data = dir / "data";
    TomeletImportQueueStore defaultStore({}, Environment{{"XDG_DATA_HOME", data.string()}});
    defaultStore.save(makeSnapshot(1, {}));
    // Backup tools that honour CACHEDIR.TAG skip the whole folder it lies in. The default folder
    // is made for the queue, but one named by the caller may hold other files, so it gets no
    // marker.
    EXPECT_TRUE(fs::exists(data / "Tomelet" / "ImportQueue" / "CACHEDIR.TAG"));

    const fs::path mine = dir / "my folder" / "queue.json";
    TomeletImportQueueStore given({}, Environment{{"TOMELET_AGENT_IMPORT_QUEUE_PATH", mine.string()}});
    given.save(makeSnapshot(1, {}));
    EXPECT_TRUE(fs::exists(mine));
    EXPECT_FALSE(fs::exists(mine.parent_path() / "CACHEDIR.TAG"));
}

TEST(QueueSnapshotTest, FilteredKeepsTheHeaderAndTheItemsOfOneJob) {
    auto a = makeItem(Kind::importPDF, State::queued);
    auto b = makeItem(Kind::importPDF, State::failed);
    auto snapshot = makeSnapshot(12, {a, b, a});
    snapshot.isPaused = true;
    EXPECT_EQ(snapshot.filtered(std::nullopt), snapshot);
    auto one = snapshot.filtered(b.id);
    EXPECT_EQ(one.revision, 12);
    EXPECT_TRUE(one.isPaused);
    EXPECT_EQ(one.updatedAt, snapshot.updatedAt);
    EXPECT_EQ(one.schemaVersion, snapshot.schemaVersion);
    EXPECT_EQ(ids(one.items), std::vector<std::string>{b.id});
    EXPECT_EQ(ids(snapshot.filtered(a.id).items), (std::vector<std::string>{a.id, a.id}));
    EXPECT_TRUE(snapshot.filtered(makeUUID()).items.empty());
}

TEST(WholeSecondDateTest, ReadsOnlyWholeSecondInternetDates) {
    using namespace std::chrono;
    const auto noon = sys_days{year{2026} / 12 / 17} + 12h;
    struct Case {
        const char* text;
        std::optional<WholeSecondDate> expected;
    };
    // An offset is taken off to reach UTC: 21:00 at +09:00 and 07:30 at -04:30 are both 12:00Z. A
    // fraction is refused even if it is .000, a missing zone is not read as UTC, and days or hours
    // that do not exist, such as 30 February or 24:00, are refused rather than carried over.
    for (const auto& c : std::vector<Case>{
             {"2026-12-17T12:00:00Z", noon},
             {"2026-12-17T21:00:00+09:00", noon},
             {"2026-12-17T07:30:00-04:30", noon},
             {"0001-01-01T00:00:00Z", distantPastDate()},
             {"2026-12-17T12:00:00.000Z", std::nullopt},
             {"2026-12-17T12:00:00", std::nullopt},
             {"2026-12-17 12:00:00Z", std::nullopt},
             {"2026-02-30T12:00:00Z", std::nullopt},
             {"2026-12-17T24:00:00Z", std::nullopt},
             {"2026-12-17T12:00:00Zjunk", std::nullopt},
             {"", std::nullopt},
         }) {
        EXPECT_EQ(parseWholeSecondDate(c.text), c.expected) << c.text;
    }
    EXPECT_EQ(wholeSecondDateText(distantPastDate()), "0001-01-01T00:00:00Z");
    EXPECT_EQ(wholeSecondDateText(noon), "2026-12-17T12:00:00Z");
}

// --------------------------------------------------------------- crossings

TEST(QueueMergeTest, AnEditOfTheOtherWriterIsFoldedIntoTheAppsState) {
    auto a = makeItem(Kind::importPDF, State::failed);
    auto b = makeItem(Kind::importPDF, State::completed);
    auto p = makeItem(Kind::importPDF, State::processing);
    auto n = makeItem(Kind::importPDF, State::queued);
    auto retried = [](ImportQueueItem item) {
        item.markWaitingForRetry();
        return item;
    };
    auto progressed = [](ImportQueueItem item, double progress) {
        item.progress = progress;
        return item;
    };
    // base is the state both writers started from, ours the app's state now, theirs the state in
    // the file. A change is judged against base, so a job that is in base but not in theirs was
    // removed by them, not added by us.
    struct Case {
        const char* what;
        QueueState base, ours, theirs, expected;
    };
    // The jobs in theirs come first, in their order, followed by those that only we have added.
    // For each job their change to base wins, otherwise ours is taken. A removal holds if the
    // other side left the job alone, and theirs holds even over a job we changed. In the second
    // case theirs is b, p, retried a: b is the same, p takes our 0.5, a takes their retry, and our
    // new n goes last. The pause follows whichever side changed it.
    const std::vector<Case> cases = {
        {"they changed nothing", {{a, b, p}}, {{a, b, progressed(p, .5), n}}, {{a, b, p}},
         {{a, b, progressed(p, .5), n}}},
        {"they retried a job while we moved on", {{a, b, p}}, {{a, b, progressed(p, .5), n}},
         {{b, p, retried(a)}}, {{b, progressed(p, .5), retried(a), n}}},
        {"they cleared a job", {{a, b, p}}, {{a, b, progressed(p, .5)}}, {{a, p}},
         {{a, progressed(p, .5)}}},
        {"they cleared what we changed", {{a, b, p}}, {{a, progressed(b, .5), p}}, {{a, p}}, {{a, p}}},
        {"we removed what they left alone", {{a, b, p}}, {{a, p}}, {{b, p, retried(a)}},
         {{p, retried(a)}}},
        {"their retry wins over our change", {{a, b, p}}, {{progressed(a, .7), b, p}}, {{b, p, retried(a)}},
         {{b, p, retried(a)}}},
        {"a retried job first in their list", {{a, b}}, {{a, b, n}}, {{retried(a)}}, {{retried(a), n}}},
        {"they added a job", {{a}}, {{a, b}}, {{a, n}}, {{a, n, b}}},
        {"their pause", {{a}, false}, {{a}, false}, {{a}, true}, {{a}, true}},
        {"our pause", {{a}, false}, {{a}, true}, {{a}, false}, {{a}, true}},
    };
    for (const auto& c : cases) {
        auto merged = mergeQueueEdit(c.base, c.ours, c.theirs);
        EXPECT_EQ(ids(merged.items), ids(c.expected.items)) << c.what;
        EXPECT_EQ(merged, c.expected) << c.what;
    }
}

// The app's saves and the command line's edits, as two store objects on one
// file that share nothing but the file (as two processes would).
TEST_F(QueueStoreTest, AnAppSaveThatCrossesACommandLineEditKeepsTheEdit) {
    TomeletImportQueueStore cli({.fileURL = file});
    auto failed = makeItem(Kind::reprocessBook, State::failed, "book-1");
    auto done = makeItem(Kind::generateBookExports, State::completed, "book-2");
    auto running = makeItem(Kind::importPDF, State::processing);

    // The app restores (an empty queue) and saves its first state.
    store.noteAdopted(store.load());
    std::int64_t counter = 0;
    // The app keeps its own list and its own counter: failed and done are sent as they were at
    // first, whatever the file now says. This is the stale view that the store has to reconcile on
    // each save until the app polls.
    auto appSave = [&](double progress) {
        running.progress = progress;
        store.save(makeSnapshot(++counter, {failed, done, running}));
    };
    appSave(0.1);

    // The command line retries the failed job: revision 2.
    auto retry = cli.retryFailedJob(failed.id);
    ASSERT_EQ(retry.snapshot.revision, 2);
    // Before its next poll, the app saves its own revision 2: the retry stays,
    // and the result is numbered above both so the app's poll adopts it.
    appSave(0.2);
    // The app's save and the retry are both numbered 2, so the file goes to 3. The order is now
    // done, running, failed: the retry had moved its job to the end, and the app's 0.2 lands on
    // the running job in the middle.
    auto afterCrossing = cli.load();
    EXPECT_EQ(afterCrossing.revision, 3);
    ASSERT_EQ(afterCrossing.items.size(), 3u);
    EXPECT_EQ(afterCrossing.items[1].progress, 0.2);
    EXPECT_EQ(afterCrossing.items[2], retry.item);

    // Still not polled: the next save builds on the app's own state again.
    appSave(0.3);
    // The app has again sent the job as failed. Compared with the merged file that would look like
    // a new change by the app and undo the retry; compared with what the app itself last sent, it
    // is no change at all.
    EXPECT_EQ(cli.load().items[2], retry.item);

    // The command line clears the completed job; the app saves once more.
    auto cleared = cli.clearFinishedJobs();
    EXPECT_EQ(ids(cleared.removed), std::vector<std::string>{done.id});
    appSave(0.4);
    auto merged = cli.load();
    EXPECT_EQ(ids(merged.items), (std::vector<std::string>{running.id, failed.id}));
    EXPECT_EQ(merged.items[0].progress, 0.4);
    EXPECT_EQ(merged.items[1], retry.item);
    EXPECT_GT(merged.revision, counter);

    // The app's poll adopts that state; from then on its saves are its own.
    auto polled = store.load();
    ASSERT_GT(polled.revision, counter);
    counter = polled.revision;
    // From here the adopted state is what later saves are compared with, so the next one finds no
    // foreign edit and is written just as given, revision included. The counter has to move up to
    // the polled revision first, or that save would be numbered too low and dropped.
    store.noteAdopted(polled);
    auto adopted = polled.items;
    adopted[0].progress = 0.5;
    auto next = makeSnapshot(++counter, adopted);
    store.save(next);
    EXPECT_EQ(cli.load(), next);
}

TEST_F(QueueStoreTest, AnEditWaitsWhileAnotherWriterHoldsTheQueueLock) {
    seed(1, {makeItem(Kind::importPDF, State::completed)});
    // flock belongs to the open file and not to the process, so this lock also holds back a store
    // in the same process that opens the lock file for itself. Closing the descriptor releases it.
    int fd = ::open(store.lockFileURL().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    std::promise<std::size_t> cleared;
    auto done = cleared.get_future();
    auto editor = spawnThread([&] { cleared.set_value(store.clearFinishedJobs().removed.size()); });
    EXPECT_EQ(done.wait_for(200ms), std::future_status::timeout);
    // Loading does not wait for the lock: this returns while it is held, and still sees revision
    // 1.
    EXPECT_EQ(TomeletImportQueueStore({.fileURL = file}).load().revision, 1);
    ::close(fd);
    ASSERT_EQ(done.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(done.get(), 1u);
}

std::vector<std::string> linesWith(const std::string& output, const std::string& prefix) {
    std::vector<std::string> out;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(prefix)) out.push_back(line.substr(prefix.size()));
    }
    return out;
}

// A peer whose starter is killed (a test program at its time limit) ends
// instead of saving the queue file for ever: its parent here is a shell that
// is killed outright, and nothing else ever tells the peer to stop.
TEST_F(QueueStoreTest, APeerEndsWhenTheProcessThatStartedItIsKilled) {
    auto running = makeItem(Kind::importPDF, State::processing);
    seed(1, {running});
    const auto peer = testing::binaryPath("tomelet-test-queue-peer").string();
    const auto neverWritten = file.parent_path() / "no-stop-file";
    // The first word after the script becomes $0, so the peer's path is $0 and the queue file, the
    // stop file and the job id are $1 to $3. The shell starts the peer in the background, prints
    // its process id for this test to read, and waits so that it stays alive as the parent.
    process::Options options;
    options.arguments = {"/bin/sh", "-c", "\"$0\" app-until \"$1\" \"$2\" \"$3\" & echo $!; wait",
                         peer, file.string(), neverWritten.string(), running.id};
    options.standardInput = process::Redirect::discard;
    process::Subprocess starter(std::move(options));
    const auto line = starter.readLine(process::Stream::standardOutput, {}, std::chrono::seconds(30));
    ASSERT_TRUE(line);
    const pid_t peerPid = std::stoi(*line);
    // Reads the process id, the name and the state from the stat file. A process that is gone has
    // no such file and the read fails; one in state Z has ended and only waits to be reaped, which
    // its new parent may do late, so it counts as ended.
    const auto alive = [&] {
        std::ifstream stat("/proc/" + std::to_string(peerPid) + "/stat");
        std::string pid, name, state;
        return stat >> pid >> name >> state && state != "Z";
    };
    // It is saving: the revision moves on.
    const auto revision = TomeletImportQueueStore({.fileURL = file}).load().revision;
    const auto saving = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (TomeletImportQueueStore({.fileURL = file}).load().revision == revision &&
           std::chrono::steady_clock::now() < saving)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Without this a peer that had already ended by itself would pass as one that ended with its
    // starter.
    ASSERT_TRUE(alive());

    ASSERT_EQ(::kill(starter.pid(), SIGKILL), 0);
    starter.wait();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (alive() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(alive()) << "the peer outlived its starter";
    if (alive()) ::kill(peerPid, SIGKILL);
}

TEST_F(QueueStoreTest, TwoProcessesSavingAndEditingTheFileLoseNoEdit) {
    auto running = makeItem(Kind::importPDF, State::processing);
    seed(1, {running});
    const auto peer = testing::binaryPath("tomelet-test-queue-peer").string();
    auto start = [&](std::vector<std::string> arguments) {
        process::Options options;
        options.arguments = std::move(arguments);
        options.standardInput = process::Redirect::discard;
        return std::make_unique<process::Subprocess>(std::move(options));
    };
    auto app = start({peer, "app", file.string(), "500", running.id});
    auto cli = start({peer, "cli", file.string()});
    auto appOutput = app->communicate();
    auto cliOutput = cli->communicate();
    ASSERT_TRUE(appOutput.status.success()) << appOutput.standardError;
    ASSERT_TRUE(cliOutput.status.success()) << cliOutput.standardError;

    const auto added = linesWith(appOutput.standardOutput, "added ");
    const auto retried = linesWith(cliOutput.standardOutput, "retried ");
    const auto cleared = linesWith(cliOutput.standardOutput, "cleared ");
    ASSERT_EQ(added.size(), 25u + 20u);
    // The command line had something to do while the app ran.
    ASSERT_GE(retried.size(), 5u);
    ASSERT_GE(cleared.size(), 5u);
    // A lost edit would show as the same job retried or cleared twice.
    EXPECT_EQ(std::set<std::string>(retried.begin(), retried.end()).size(), retried.size());
    EXPECT_EQ(std::set<std::string>(cleared.begin(), cleared.end()).size(), cleared.size());

    auto final = TomeletImportQueueStore({.fileURL = file}).load();
    std::map<std::string, ImportQueueItem> byID;
    for (const auto& item : final.items) byID.emplace(item.id, item);
    // emplace ignores an id it already has, so equal sizes prove that no job is in the file twice.
    EXPECT_EQ(byID.size(), final.items.size());
    ASSERT_TRUE(byID.contains(running.id));
    EXPECT_EQ(byID.at(running.id).progress, 1.0);  // the app's last change
    // A retried job is queued, which a clear does not take, so it must still be there with its
    // state and message. If an app save had overwritten the edit, it would be back to failed.
    for (const auto& id : retried) {
        ASSERT_TRUE(byID.contains(id)) << id;
        EXPECT_EQ(byID.at(id).state, State::queued) << id;
        EXPECT_EQ(byID.at(id).message, localized("再試行待ち")) << id;
    }
    std::set<std::string> gone(cleared.begin(), cleared.end());
    for (const auto& id : cleared) EXPECT_FALSE(byID.contains(id)) << id;
    // An added job may have been cleared since, so it has to be either in the file or in the list
    // of cleared ones; if it is in neither, a save was lost.
    for (const auto& id : added) EXPECT_TRUE(byID.contains(id) || gone.contains(id)) << id;
    // 501 is the seeded revision 1 plus the 500 passed to the app peer; edits that cross with its
    // saves can push the number higher.
    EXPECT_GE(final.revision, 501);
}

} // namespace
} // namespace tomelet
