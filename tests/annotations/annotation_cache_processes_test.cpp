// Several processes on one annotation cache folder: child copies of this test
// program edit books while the parent's engine has them open, and writes
// killed midway leave temporary files that the next opening removes.
#include "annotation_sync_fixture.h"

#include "model/json_writer.h"
#include "child_copy.h"
#include "platform/core/file_lock.h"
#include "platform/core/files.h"
#include "platform/crypto/digest.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

namespace tomelet {
namespace {

namespace fs = std::filesystem;
using testing::AnnotationSyncTest;
using testing::bodyOf;
using testing::highlightNow;
using testing::offlineClient;

constexpr const char* kChildVariable = "TOMELET_TEST_ANNOTATION_CHILD";

int runChild(const std::string& test, const std::string& arguments) {
    return testing::runChildCopy("AnnotationCacheChild." + test, kChildVariable, arguments);
}

// The child's arguments: "folder|book|tag".
struct ChildArguments {
    fs::path folder;
    std::string book;
    std::string tag;
};
std::optional<ChildArguments> childArguments() {
    auto f = testing::childArgumentFields(kChildVariable);
    if (f.size() != 3) return std::nullopt;
    return ChildArguments{f[0], f[1], f[2]};
}

// A second launch of the application: adds a highlight and a note, and quits.
TEST(AnnotationCacheChild, AddsAHighlightAndANote) {
    auto arguments = childArguments();
    if (!arguments) GTEST_SKIP() << "runs only as a child";
    auto offline = offlineClient();
    AnnotationSyncEngine engine(offline, AnnotationCacheStore(arguments->folder));
    auto h = highlightNow(arguments->book, "h-" + arguments->tag);
    engine.upsertHighlight(arguments->book, h, bodyOf(h));
    auto t = AnnotationTimestamp(std::chrono::system_clock::now());
    engine.upsertNote(arguments->book, AnnotationNote{"n-" + arguments->tag, arguments->book, 1, "メモ", {}, {}, h.id, t, t},
                      UpsertNoteBody{1, "メモ", {}, {}, h.id});
    ASSERT_FALSE(engine.saveFailure(arguments->book));
}

// Many highlights, one save each, as fast as it goes.
TEST(AnnotationCacheChild, AddsManyHighlights) {
    auto arguments = childArguments();
    if (!arguments) GTEST_SKIP() << "runs only as a child";
    auto offline = offlineClient();
    AnnotationSyncEngine engine(offline, AnnotationCacheStore(arguments->folder));
    for (int i = 0; i < 20; ++i) {
        auto h = highlightNow(arguments->book, "h-" + arguments->tag + "-" + std::to_string(i));
        engine.upsertHighlight(arguments->book, h, bodyOf(h));
    }
    ASSERT_FALSE(engine.saveFailure(arguments->book));
}

// A write killed at one of its steps: the temporary file as that step
// leaves it, and the process gone without a word.
TEST(AnnotationCacheChild, IsKilledWhileWriting) {
    auto arguments = childArguments();
    if (!arguments) GTEST_SKIP() << "runs only as a child";
    AnnotationCacheStore store(arguments->folder);
    auto lock = store.lock(arguments->book);
    auto tmp = store.fileFor(arguments->book);
    tmp += ".tmp-" + arguments->tag;
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    std::string half = R"({"bookId":")" + arguments->book + R"(","highlights":[)";
    if (arguments->tag != "created") (void)!::write(fd, half.data(), half.size());
    if (arguments->tag == "synced") ::fsync(fd);
    ::kill(::getpid(), SIGKILL);
}

// A live write of another process: its temporary file is there while it
// holds the book's lock, until the parent says go on; then it renames it.
TEST(AnnotationCacheChild, WritesSlowly) {
    auto arguments = childArguments();
    if (!arguments) GTEST_SKIP() << "runs only as a child";
    AnnotationCacheStore store(arguments->folder);
    auto lock = store.lock(arguments->book);
    auto file = store.fileFor(arguments->book);
    auto tmp = file;
    tmp += ".tmp-live";
    BookAnnotationCache cache{arguments->book};
    auto h = highlightNow(arguments->book, "live");
    cache.upsert(h);
    std::ofstream(tmp) << json::write(cache.toJSON());
    std::ofstream(arguments->folder / "ready") << "1";
    while (!fs::exists(arguments->folder / "go")) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(::rename(tmp.c_str(), file.c_str()), 0) << "the live write's file was taken";
}

class AnnotationCacheProcessesTest : public AnnotationSyncTest {
protected:
    void SetUp() override {
        if (std::getenv(kChildVariable)) GTEST_SKIP() << "runs only as the parent";
        AnnotationSyncTest::SetUp();
    }
    static std::set<std::string> ids(const BookAnnotationCache& c) {
        std::set<std::string> out;
        for (const auto& h : c.highlights) out.insert(h.id);
        for (const auto& n : c.notes) out.insert(n.id);
        return out;
    }
    static std::set<std::string> queued(const BookAnnotationCache& c) {
        std::set<std::string> out;
        for (const auto& op : c.pending)
            if (auto id = op.annotationId()) out.insert(*id);
        return out;
    }
};

// This process has the book open; another launch adds a highlight and a note
// and quits; this one adds a highlight. Round after round, nothing of either
// is lost, and one sync sends everything.
TEST_F(AnnotationCacheProcessesTest, TwoProcessesKeepEachOthersEdits) {
    auto book = newBook();
    auto here = engine(folder.path());
    here->cache(book);
    std::set<std::string> expected;
    for (int round = 0; round < 8; ++round) {
        auto tag = std::to_string(round);
        ASSERT_EQ(runChild("AddsAHighlightAndANote", folder.path().string() + "|" + book + "|" + tag), 0);
        expected.insert({"h-" + tag, "n-" + tag});
        auto h = highlightNow(book, "mine-" + tag);
        here->upsertHighlight(book, h, bodyOf(h));
        expected.insert(h.id);
        if (round == 3) here->sync(book, std::nullopt);  // a sync midway sends what both queued
    }
    // Side by side: three children and this process, twenty saves each.
    {
        std::vector<std::thread> children;
        for (int child = 0; child < 3; ++child)
            children.emplace_back([&, child] {
                EXPECT_EQ(runChild("AddsManyHighlights", folder.path().string() + "|" + book + "|c" + std::to_string(child)), 0);
            });
        for (int i = 0; i < 20; ++i) {
            auto h = highlightNow(book, "mine-many-" + std::to_string(i));
            here->upsertHighlight(book, h, bodyOf(h));
            expected.insert(h.id);
        }
        for (auto& c : children) c.join();
        for (int child = 0; child < 3; ++child)
            for (int i = 0; i < 20; ++i) expected.insert("h-c" + std::to_string(child) + "-" + std::to_string(i));
    }
    auto stored = engine(folder.path())->cache(book);
    EXPECT_EQ(ids(stored), expected);
    auto sent = here->sync(book, std::nullopt);
    EXPECT_TRUE(sent.pending.empty());
    EXPECT_EQ(ids(sent), expected);
    auto server = api().annotations(book);
    std::set<std::string> onServer;
    for (const auto& h : server.highlights) onServer.insert(h.id);
    for (const auto& n : server.notes) onServer.insert(n.id);
    EXPECT_EQ(onServer, expected);
}

// Writes killed at each step leave their temporary files; the next opening
// of the book removes them and reads the file as it was. Another book's live
// write in another process keeps its file.
TEST_F(AnnotationCacheProcessesTest, WritesKilledMidwayLeaveNothingBehind) {
    auto book = std::string("book-killed");
    {
        auto e = engine(folder.path());
        auto h = highlightNow(book, "kept");
        e->upsertHighlight(book, h, bodyOf(h));
    }
    AnnotationCacheStore store(folder.path());
    for (std::string step : {"created", "written", "synced"})
        EXPECT_NE(runChild("IsKilledWhileWriting", folder.path().string() + "|" + book + "|" + step), 0) << step;
    auto leftovers = [&](const std::string& b) {
        int n = 0;
        for (const auto& entry : fs::directory_iterator(folder.path()))
            if (entry.path().filename().string().starts_with(store.fileFor(b).filename().string() + ".tmp-")) ++n;
        return n;
    };
    ASSERT_EQ(leftovers(book), 3);

    // Meanwhile another process writes another book, slowly.
    auto other = std::string("book-live");
    std::thread writer([&] { EXPECT_EQ(runChild("WritesSlowly", folder.path().string() + "|" + other + "|-"), 0); });
    while (!fs::exists(folder / "ready")) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    auto e = engine(folder.path());
    auto cache = e->cache(book);
    EXPECT_EQ(leftovers(book), 0);
    ASSERT_EQ(cache.highlights.size(), 1u);
    EXPECT_EQ(cache.highlights[0].id, "kept");
    EXPECT_EQ(leftovers(other), 1);  // the live write's file
    std::ofstream(folder / "go") << "1";
    writer.join();
    EXPECT_EQ(leftovers(other), 0);
    ASSERT_EQ(e->cache(other).highlights.size(), 1u);
}

// The same book: its live write holds the lock, so an opening waits for it
// and never takes its file.
TEST_F(AnnotationCacheProcessesTest, AnOpeningWaitsForALiveWriteOfTheSameBook) {
    auto book = std::string("book-shared");
    AnnotationCacheStore store(folder.path());
    fs::remove(folder / "ready");
    fs::remove(folder / "go");
    std::thread writer([&] { EXPECT_EQ(runChild("WritesSlowly", folder.path().string() + "|" + book + "|-"), 0); });
    while (!fs::exists(folder / "ready")) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // The child holds the lock.
    auto lockFile = store.fileFor(book);
    lockFile += ".lock";
    int fd = ::open(lockFile.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ::close(fd);
    auto e = engine(folder.path());
    std::thread opener([&] { EXPECT_EQ(e->cache(book).highlights.size(), 1u); });
    std::ofstream(folder / "go") << "1";
    opener.join();
    writer.join();
}

} // namespace
} // namespace tomelet
