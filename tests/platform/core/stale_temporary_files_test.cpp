// A write killed before its rename leaves its temporary file beside the file
// it was replacing. The next write of that file removes it once no writer
// holds it and it is old enough, and touches nothing else in the folder.
#include "platform/core/files.h"
#include "platform/core/stale_temporary_files.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace tomelet {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnvironment;
using testing::TemporaryDirectory;

constexpr const char* kFolderVariable = "TOMELET_TEST_STOPPED_WRITE_FOLDER";
constexpr std::size_t kWrittenBeforeTheStop = 64 * 1024;

// The child: writes "book.md" in the folder it is given, and stops in the
// middle of the write, its temporary file part written and locked, as a
// write the parent then kills.
TEST(StaleTemporaryFilesChild, StopsInTheMiddleOfAWrite) {
    const char* folder = std::getenv(kFolderVariable);
    if (!folder) GTEST_SKIP() << "run by the sweep test in a child process";
    // A write past the limit raises SIGXFSZ, whose handler stops the process
    // right there, inside the write.
    struct sigaction stop {};
    stop.sa_handler = [](int) { ::raise(SIGSTOP); };
    ASSERT_EQ(::sigaction(SIGXFSZ, &stop, nullptr), 0);
    const rlimit limit{kWrittenBeforeTheStop, kWrittenBeforeTheStop};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    files::writeFileAtomically(fs::path(folder) / "book.md", std::string(4 * kWrittenBeforeTheStop, 'x'));
    ADD_FAILURE() << "the write was not stopped";
}

// The child's process, stopped in the middle of its write.
pid_t startStoppedWriter(const fs::path& folder) {
    ScopedEnvironment child(kFolderVariable, folder.string());
    std::string filter = "--gtest_filter=StaleTemporaryFilesChild.StopsInTheMiddleOfAWrite";
    std::string program = fs::read_symlink("/proc/self/exe").string();
    char* argv[] = {program.data(), filter.data(), nullptr};
    // Its output goes nowhere: a file it wrote to would meet its limit too.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    EXPECT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
    EXPECT_TRUE(WIFSTOPPED(status)) << status;
    return pid;
}

// Every entry of the folder and what it holds (a link's target, a folder's
// "<folder>").
std::map<std::string, std::string> contents(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const auto name = entry.path().filename().string();
        if (entry.is_symlink())
            out[name] = "-> " + fs::read_symlink(entry.path()).string();
        else if (entry.is_directory())
            out[name] = "<folder>";
        else
            out[name] = files::readFile(entry.path());
    }
    return out;
}

void setWrittenHoursAgo(const fs::path& path, int hours) {
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const timespec then{now.tv_sec - hours * 3600, 0};
    const timespec times[2] = {then, then};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(StaleTemporaryFiles, AWriteKilledBeforeItsRenameLeavesAFileTheNextWriteOfThatFileRemoves) {
    if (std::getenv(kFolderVariable)) GTEST_SKIP();
    TemporaryDirectory root;
    const fs::path folder = root / "book";
    const fs::path outside = root / "outside.md";
    files::writeFileAtomically(outside, "not in the folder");
    files::writeFileAtomically(folder / "book.md", "the first export");
    // What else lies in the folder: files of other programs and of other
    // names, our naming on a link or a folder, and a write of ours of
    // another file, left long ago.
    const std::string uuid = "6F9619FF-8B86-4011-B42D-00C04FC964FF";
    const std::map<std::string, std::string> others{
        {"notes.txt", "another program's"},
        {"book.md.tmp", "no UUID"},
        {"book.md.tmp-12345", "not a UUID"},
        {"book.md.tmp-6f9619ff-8b86-4011-b42d-00c04fc964ff", "a lower-case UUID"},
        {"book.md.tmp-6F9619FF-8B86-1011-B42D-00C04FC964FF", "a version 1 UUID"},
        {"book.md.tmp-" + uuid + ".part", "more after the UUID"},
        {"book.md.old.tmp-" + uuid, "another file's"},
        {".book.md.tmp-" + uuid, "another file's"},
    };
    for (const auto& [name, text] : others) {
        files::writeFileAtomically(folder / name, text);
        setWrittenHoursAgo(folder / name, 2);
    }
    fs::create_symlink(outside, folder / ("book.md.tmp-" + uuid));
    setWrittenHoursAgo(folder / ("book.md.tmp-" + uuid), 2);
    fs::create_directory(folder / "book.md.tmp-0B6A1B58-0000-4000-8000-000000000000");
    setWrittenHoursAgo(folder / "book.md.tmp-0B6A1B58-0000-4000-8000-000000000000", 2);
    // Just written by a write that holds no lock (one of a version before
    // the lock): too young to be left over.
    files::writeFileAtomically(folder / "book.md.tmp-1D7A0F5C-3F4E-4B7A-9C1D-2E3F4A5B6C7D", "young");
    auto untouched = contents(folder);
    untouched.erase("book.md");

    const pid_t writer = startStoppedWriter(folder);
    // Its temporary file: part of the book, locked by the stopped writer.
    fs::path left;
    for (const auto& entry : fs::directory_iterator(folder))
        if (!untouched.count(entry.path().filename().string()) && entry.path().filename() != "book.md")
            left = entry.path();
    ASSERT_FALSE(left.empty());
    EXPECT_TRUE(files::isOwnTemporaryFileName(left.filename().string(), "book.md")) << left;
    EXPECT_EQ(fs::file_size(left), kWrittenBeforeTheStop);
    // As old as a leftover: only the lock tells it is a write under way.
    setWrittenHoursAgo(left, 2);
    files::writeFileAtomically(folder / "book.md", "the second export");
    EXPECT_TRUE(fs::exists(left)) << "a live write's file was taken";

    ASSERT_EQ(::kill(writer, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    // Killed, it holds nothing: the next write of the book takes its file.
    files::writeFileAtomically(folder / "book.md", "the third export");
    EXPECT_FALSE(fs::exists(left));
    auto now = contents(folder);
    EXPECT_EQ(now["book.md"], "the third export");
    now.erase("book.md");
    EXPECT_EQ(now, untouched);
    EXPECT_EQ(files::readFile(outside), "not in the folder");

    // A folder that is only ever ours is swept of every file's leftovers,
    // and of nothing else: the young one and the link and folder stay.
    EXPECT_EQ(files::sweepStaleTemporaryFiles(folder), 2u);
    untouched.erase("book.md.old.tmp-" + uuid);
    untouched.erase(".book.md.tmp-" + uuid);
    now = contents(folder);
    now.erase("book.md");
    EXPECT_EQ(now, untouched);
    EXPECT_EQ(files::sweepStaleTemporaryFiles(folder), 0u);
}

// The caches copy a file to "<UUID>.download" beside its place and rename
// (or link) it there; a kill between the two left the copy, as large as the
// book, for good. A sweep of the folder takes such a copy once it is old,
// and no other name: a sweep for one file's write takes none.
TEST(StaleTemporaryFiles, ACachesCopyAKillLeftBeforeItsRenameGoesWithTheFoldersSweep) {
    if (std::getenv(kFolderVariable)) GTEST_SKIP();
    TemporaryDirectory root;
    const fs::path folder = root / "export";
    fs::create_directories(folder);
    const std::vector<std::string> leftOver{
        "6F9619FF-8B86-4011-B42D-00C04FC964FF.download",  // makeUUID's form
        "6f9619ff-8b86-4011-b42d-00c04fc964ff.download",  // lower-cased, as two caches name it
    };
    const std::vector<std::string> others{
        "notes.download",
        "6F9619FF-8B86-1011-B42D-00C04FC964FF.download",   // a version 1 UUID
        "6F9619FF-8b86-4011-B42D-00C04FC964FF.download",   // both cases
        "6F9619FF-8B86-4011-B42D-00C04FC964FF.download.part",
        "x6F9619FF-8B86-4011-B42D-00C04FC964FF.download",
        "6F9619FF-8B86-4011-B42D-00C04FC964FF.downloaded",
    };
    for (const auto& name : leftOver) {
        EXPECT_TRUE(files::isOwnDownloadFileName(name)) << name;
        files::writeFileAtomically(folder / name, "a copy cut short");
        setWrittenHoursAgo(folder / name, 2);
    }
    for (const auto& name : others) {
        EXPECT_FALSE(files::isOwnDownloadFileName(name)) << name;
        files::writeFileAtomically(folder / name, "another file");
        setWrittenHoursAgo(folder / name, 2);
    }
    // A copy under way (written just now) and a folder under the name stay.
    files::writeFileAtomically(folder / "1D7A0F5C-3F4E-4B7A-9C1D-2E3F4A5B6C7D.download", "being copied");
    fs::create_directory(folder / "0B6A1B58-0000-4000-8000-000000000000.download");
    setWrittenHoursAgo(folder / "0B6A1B58-0000-4000-8000-000000000000.download", 2);
    auto untouched = contents(folder);
    for (const auto& name : leftOver) untouched.erase(name);

    // The sweep after one file's write looks at that file's leftovers alone.
    EXPECT_EQ(files::sweepStaleTemporaryFiles(folder, "book.md"), 0u);
    EXPECT_EQ(files::sweepStaleTemporaryFiles(folder), leftOver.size());
    EXPECT_EQ(contents(folder), untouched);
}

} // namespace
} // namespace tomelet
