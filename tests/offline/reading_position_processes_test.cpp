// Two processes on one "reading-positions.json": child copies of this test
// program save positions while the parent's store has the file open, and
// writes killed midway leave temporary files that the next opening removes.
#include "offline/reading_position_store.h"

#include "offline/reading_position_journal.h"
#include "platform/crypto/digest.h"

#include "child_copy.h"
#include "platform/core/file_lock.h"
#include "platform/core/files.h"
#include "test_support.h"

#include <gtest/gtest.h>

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
using namespace std::chrono_literals;

constexpr const char* kChildVariable = "TOMELET_TEST_POSITIONS_CHILD";

int runChild(const std::string& test, const std::string& arguments) {
    return testing::runChildCopy("ReadingPositionChild." + test, kChildVariable, arguments);
}

// "file|tag"
std::optional<std::pair<fs::path, std::string>> childArguments() {
    const char* raw = std::getenv(kChildVariable);
    if (!raw) return std::nullopt;
    std::string s = raw;
    auto bar = s.find('|');
    return std::pair{fs::path(s.substr(0, bar)), s.substr(bar + 1)};
}

StoredReadingPosition positionAt(std::int64_t page) {
    return StoredReadingPosition{{page, std::nullopt}, std::nullopt,
                                 std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now())};
}

// Another launch: reads the file, saves the positions of a few books, quits.
TEST(ReadingPositionChild, SavesPositions) {
    auto arguments = childArguments();
    if (!arguments) GTEST_SKIP() << "runs only as a child";
    ReadingPositionStore store(arguments->first);
    for (int i = 0; i < 5; ++i) store.save(positionAt(i + 1), "child-" + arguments->second + "-" + std::to_string(i));
}

// Another launch saves book "x" at page 9 at the given time since the epoch
// ("file|milliseconds"), sub-second as the reader takes it, and quits.
TEST(ReadingPositionChild, SavesBookXAtPageNine) {
    auto arguments = childArguments();
    if (!arguments) GTEST_SKIP() << "runs only as a child";
    SystemTime at{std::chrono::milliseconds(std::stoll(arguments->second))};
    ReadingPositionStore store(arguments->first);
    store.save(StoredReadingPosition{{9, std::nullopt}, std::nullopt, at}, "x");
}

// A write killed at one of its steps.
TEST(ReadingPositionChild, IsKilledWhileWriting) {
    auto arguments = childArguments();
    if (!arguments) GTEST_SKIP() << "runs only as a child";
    auto lockFile = arguments->first;
    lockFile += ".lock";
    FileLock lock(lockFile);
    auto tmp = arguments->first;
    tmp += ".tmp-" + arguments->second;
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (arguments->second != "created") (void)!::write(fd, "{\"b\":", 5);
    if (arguments->second == "synced") ::fsync(fd);
    ::kill(::getpid(), SIGKILL);
}

// The application's store, writing in the background: each of 20 positions
// of one book flushed and acknowledged, then as many again as asked saved
// without waiting, and the process killed.
TEST(ReadingPositionChild, SavesInTheBackgroundAndIsKilled) {
    auto arguments = childArguments();
    if (!arguments) GTEST_SKIP() << "runs only as a child";
    const auto base = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    auto at = [&](int page) { return StoredReadingPosition{{page, std::nullopt}, std::nullopt, base + std::chrono::seconds(page)}; };
    ReadingPositionStore store(arguments->first, ReadingPositionStore::Writing::inTheBackground);
    auto acknowledged = arguments->first.parent_path() / "acknowledged";
    for (int page = 1; page <= 20; ++page) {
        store.save(at(page), "b");
        store.flush();
        std::ofstream(acknowledged, std::ios::trunc) << page;
    }
    const int unflushed = std::stoi(arguments->second);
    for (int page = 21; page <= 20 + unflushed; ++page) store.save(at(page), "b");
    ::kill(::getpid(), SIGKILL);
}

// A live write: holds the lock with its temporary file until told to go on.
TEST(ReadingPositionChild, WritesSlowly) {
    auto arguments = childArguments();
    if (!arguments) GTEST_SKIP() << "runs only as a child";
    const auto& file = arguments->first;
    auto lockFile = file;
    lockFile += ".lock";
    FileLock lock(lockFile);
    auto tmp = file;
    tmp += ".tmp-live";
    std::ofstream(tmp) << R"({"live":{"current":{"pageNumber":9},"updatedAt":"2025-03-01T10:00:00Z"}})";
    std::ofstream(file.parent_path() / "ready") << "1";
    while (!fs::exists(file.parent_path() / "go")) std::this_thread::sleep_for(2ms);
    ASSERT_EQ(::rename(tmp.c_str(), file.c_str()), 0) << "the live write's file was taken";
}

// Another launch moves book "x" back to page 1 within the second of its
// journalled page 2: the table it writes has the file's very bytes. It is
// killed if its whole write renames a file in place and leaves the journal.
TEST(ReadingPositionChild, RewritesTheSameBytesAndIsKilled) {
    auto arguments = childArguments();
    if (!arguments) GTEST_SKIP() << "runs only as a child";
    SystemTime at{std::chrono::seconds(std::stoll(arguments->second))};
    ReadingPositionStore::setWholeWriteHookForTesting([] { ::kill(::getpid(), SIGKILL); });
    ReadingPositionStore store(arguments->first);
    ASSERT_EQ(store.position("x")->current.pageNumber, 2);
    store.save(StoredReadingPosition{{1, std::nullopt}, std::nullopt, at}, "x");
}

class ReadingPositionProcessesTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv(kChildVariable)) GTEST_SKIP() << "runs only as the parent";
        fs::create_directories(file.parent_path());
    }
    int temporaryFiles() {
        int n = 0;
        for (const auto& e : fs::directory_iterator(file.parent_path()))
            if (e.path().filename().string().starts_with("reading-positions.json.tmp-")) ++n;
        return n;
    }
    testing::TemporaryDirectory folder;
    fs::path file = folder / "Tomelet" / "reading-positions.json";
};

// This process has the file open; other launches save and quit between its
// saves, and then side by side with them: every position of both stays.
TEST_F(ReadingPositionProcessesTest, TwoProcessesKeepEachOthersPositions) {
    ReadingPositionStore here(file);
    here.save(positionAt(1), "mine-start");
    std::set<std::string> expected{"mine-start"};
    for (int round = 0; round < 6; ++round) {
        auto tag = std::to_string(round);
        ASSERT_EQ(runChild("SavesPositions", file.string() + "|" + tag), 0);
        for (int i = 0; i < 5; ++i) expected.insert("child-" + tag + "-" + std::to_string(i));
        here.save(positionAt(round + 2), "mine-" + tag);
        expected.insert("mine-" + tag);
    }
    std::vector<std::thread> children;
    for (int child = 0; child < 3; ++child)
        children.emplace_back([&, child] { EXPECT_EQ(runChild("SavesPositions", file.string() + "|p" + std::to_string(child)), 0); });
    for (int i = 0; i < 20; ++i) {
        here.save(positionAt(i + 1), "mine-many-" + std::to_string(i));
        expected.insert("mine-many-" + std::to_string(i));
    }
    for (auto& c : children) c.join();
    for (int child = 0; child < 3; ++child)
        for (int i = 0; i < 5; ++i) expected.insert("child-p" + std::to_string(child) + "-" + std::to_string(i));
    // One more save here takes in what the children wrote last.
    here.save(positionAt(1), "mine-last");
    expected.insert("mine-last");

    ReadingPositionStore reopened(file);
    for (const auto& book : expected) EXPECT_TRUE(reopened.position(book)) << book;
    EXPECT_EQ(temporaryFiles(), 0);
}

// This process saves book x, another one saves x again within the same
// second and quits, then this one saves book y. The dates carry the
// clock's fraction, the file whole seconds: the other's later save of x
// stays, whichever fraction either date had.
TEST_F(ReadingPositionProcessesTest, AnotherProcessesSaveWithinTheSameSecondStays) {
    const auto second = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    auto at = [&](int milliseconds) { return second + std::chrono::milliseconds(milliseconds); };
    for (auto writing : {ReadingPositionStore::Writing::inTheCall, ReadingPositionStore::Writing::inTheBackground}) {
        for (int theirs : {700, 100}) {
            SCOPED_TRACE(std::to_string(theirs) + (writing == ReadingPositionStore::Writing::inTheCall ? " in the call"
                                                                                                        : " in the background"));
            fs::remove_all(file.parent_path());
            fs::create_directories(file.parent_path());
            {
                ReadingPositionStore here(file, writing);
                here.save(StoredReadingPosition{{5, std::nullopt}, std::nullopt, at(200)}, "x");
                here.flush();
                auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(at(theirs).time_since_epoch());
                ASSERT_EQ(runChild("SavesBookXAtPageNine", file.string() + "|" + std::to_string(millis.count())), 0);
                here.save(StoredReadingPosition{{3, std::nullopt}, std::nullopt, at(300)}, "y");
                here.flush();
                ASSERT_TRUE(here.position("x"));
                EXPECT_EQ(here.position("x")->current.pageNumber, 9);
            }
            ReadingPositionStore reopened(file);
            ASSERT_TRUE(reopened.position("x"));
            EXPECT_EQ(reopened.position("x")->current.pageNumber, 9);
            ASSERT_TRUE(reopened.position("y"));
        }
    }
}

// The background writer killed with 0, 1 or many positions saved since its
// last flush: the file stays readable and keeps every flushed position.
TEST_F(ReadingPositionProcessesTest, AKilledBackgroundWriterLosesOnlyUnflushedPositions) {
    for (int unflushed : {0, 1, 3, 200}) {
        SCOPED_TRACE(unflushed);
        fs::remove_all(file.parent_path());
        fs::create_directories(file.parent_path());
        ReadingPositionStore(file).save(positionAt(4), "kept");
        EXPECT_NE(runChild("SavesInTheBackgroundAndIsKilled", file.string() + "|" + std::to_string(unflushed)), 0);
        int acknowledged = 0;
        std::ifstream(file.parent_path() / "acknowledged") >> acknowledged;
        ASSERT_EQ(acknowledged, 20);
        // The file decodes as it always did; the positions since its last
        // whole write are in the journal beside it.
        auto table = json::decode<std::map<std::string, StoredReadingPosition>>(std::string_view(files::readFile(file)));
        EXPECT_TRUE(table.contains("kept"));
        ReadingPositionStore reopened(file);
        auto b = reopened.position("b");
        ASSERT_TRUE(b);
        EXPECT_GE(b->current.pageNumber, acknowledged);
        EXPECT_LE(b->current.pageNumber, 20 + unflushed);
        ASSERT_TRUE(reopened.position("kept"));
        // A store's first write over what the kill left makes one file again.
        reopened.save(positionAt(5), "kept");
        EXPECT_FALSE(fs::exists(file.string() + ".journal"));
        table = json::decode<std::map<std::string, StoredReadingPosition>>(std::string_view(files::readFile(file)));
        EXPECT_EQ(table["b"], *b);
        EXPECT_EQ(temporaryFiles(), 0);
    }
}

// Writes killed at each step: the next opening removes their temporary files
// and reads the file as it was; a live write of another process keeps its
// file, since the opening waits for its lock.
TEST_F(ReadingPositionProcessesTest, WritesKilledMidwayLeaveNothingBehind) {
    ReadingPositionStore(file).save(positionAt(4), "kept");
    for (std::string step : {"created", "written", "synced"})
        EXPECT_NE(runChild("IsKilledWhileWriting", file.string() + "|" + step), 0) << step;
    ASSERT_EQ(temporaryFiles(), 3);
    ReadingPositionStore reopened(file);
    ASSERT_TRUE(reopened.position("kept"));
    EXPECT_EQ(reopened.position("kept")->current.pageNumber, 4);
    EXPECT_EQ(temporaryFiles(), 0);

    std::thread writer([&] { EXPECT_EQ(runChild("WritesSlowly", file.string() + "|-"), 0); });
    while (!fs::exists(file.parent_path() / "ready")) std::this_thread::sleep_for(2ms);
    auto lockFile = file;
    lockFile += ".lock";
    int fd = ::open(lockFile.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0) << "the live write holds the lock";
    ::close(fd);
    ReadingPositionStore opening(file);
    std::thread opener([&] { EXPECT_TRUE(opening.position("live")); });
    std::ofstream(file.parent_path() / "go") << "1";
    opener.join();
    writer.join();
    EXPECT_EQ(temporaryFiles(), 0);
}

// A whole write of the very bytes the file has, stopped before it removed
// the journal, would leave a journal naming the new file by its digest, and
// the next opening would apply it again: page 2 back over the later page 1.
TEST_F(ReadingPositionProcessesTest, AStopDuringARewriteOfTheSameBytesKeepsTheLaterPosition) {
    const auto second = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    ReadingPositionStore(file).save(StoredReadingPosition{{1, std::nullopt}, std::nullopt, second}, "x");
    reading_position_journal::append(file, crypto::sha256Hex(files::readFile(file)),
                                     {{"x", StoredReadingPosition{{2, std::nullopt}, std::nullopt, second}}});
    ASSERT_EQ(ReadingPositionStore(file).position("x")->current.pageNumber, 2);
    runChild("RewritesTheSameBytesAndIsKilled",
             file.string() + "|" + std::to_string(second.time_since_epoch().count()));
    EXPECT_EQ(ReadingPositionStore(file).position("x")->current.pageNumber, 1);
}

} // namespace
} // namespace tomelet
