// The file helpers' modes whatever the umask, and the sweep of work folders
// that a process which has ended left in the temporary folder.
#include "platform/core/files.h"

#include "platform/core/error.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace tomelet {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnvironment;
using testing::TemporaryDirectory;

mode_t modeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Sets the umask for one scope.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous_); }

private:
    mode_t previous_;
};

TEST(FilesTest, FoldersAndFilesArePrivateFromCreationWhateverTheUmask) {
    for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
        SCOPED_TRACE(mask);
        TemporaryDirectory root;
        ScopedUmask umask(mask);
        // Every missing parent is made too, each with the mode.
        files::createDirectories(root.path() / "a" / "b" / "c");
        for (const auto& folder : {root.path() / "a", root.path() / "a" / "b", root.path() / "a" / "b" / "c"})
            EXPECT_EQ(modeOf(folder), 0700u) << folder;
        // The parents a write makes, and the file itself.
        const auto file = root.path() / "d" / "e" / "current.json";
        files::writeFileAtomically(file, "{}");
        EXPECT_EQ(modeOf(root.path() / "d"), 0700u);
        EXPECT_EQ(modeOf(root.path() / "d" / "e"), 0700u);
        EXPECT_EQ(modeOf(file), 0600u);
        files::markExcludedFromBackup(root.path() / "d");
        EXPECT_EQ(modeOf(root.path() / "d" / "CACHEDIR.TAG"), 0600u);
        // A mode the caller asks for is the mode, parents included.
        files::createDirectories(root.path() / "shared" / "inner", fs::perms(0750));
        EXPECT_EQ(modeOf(root.path() / "shared"), 0750u);
        EXPECT_EQ(modeOf(root.path() / "shared" / "inner"), 0750u);
    }
}

TEST(FilesTest, AnExistingFolderKeepsItsModeAndAMissingOneUnderAFileFails) {
    TemporaryDirectory root;
    fs::create_directory(root.path() / "open");
    fs::permissions(root.path() / "open", fs::perms(0755));
    files::createDirectories(root.path() / "open" / "inner");
    EXPECT_EQ(modeOf(root.path() / "open"), 0755u);
    EXPECT_EQ(modeOf(root.path() / "open" / "inner"), 0700u);
    files::writeFileAtomically(root.path() / "file", "x");
    EXPECT_THROW(files::createDirectories(root.path() / "file" / "inner"), FileError);
}

// The work of the child the sweep test starts: a work folder left behind
// by a process that then ends, as a killed one would.
constexpr const char* kChildVariable = "TOMELET_TEST_LEAVE_WORK_FOLDER";

TEST(WorkFolderSweepTest, ChildLeavesAWorkFolder) {
    if (!std::getenv(kChildVariable)) GTEST_SKIP() << "run by the sweep test in a child process";
    files::WorkFolder folder("left");
    files::writeFileAtomically(folder.path() / "base.json", "the book's text");
    (void)folder.release();
}

// Runs this test program as a child that leaves a work folder and ends.
void runLeavingChild() {
    ScopedEnvironment child(kChildVariable, "1");
    std::string filter = "--gtest_filter=WorkFolderSweepTest.ChildLeavesAWorkFolder";
    std::string program = fs::read_symlink("/proc/self/exe").string();
    char* argv[] = {program.data(), filter.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

std::vector<fs::path> named(const fs::path& folder, const std::string& prefix) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().starts_with(prefix)) out.push_back(entry.path());
    return out;
}

TEST(WorkFolderSweepTest, OnlyTheFoldersOfEndedProcessesGo) {
    TemporaryDirectory temporary;
    ScopedEnvironment tmpdir("TMPDIR", temporary.path().string());
    runLeavingChild();
    const auto left = named(temporary.path(), "tomelet-left-");
    ASSERT_EQ(left.size(), 1u);
    ASSERT_TRUE(fs::exists(left[0] / "base.json"));

    // A folder this live process still works in.
    files::WorkFolder live("live");
    // A folder of another name, marked as the ended child's.
    const auto other = temporary.path() / "other-folder";
    fs::create_directory(other);
    fs::copy_file(left[0] / ".tomelet-owner", other / ".tomelet-owner");
    // One of our names that no process marked (another program's, an older
    // version's).
    const auto unmarked = temporary.path() / "Tomelet-Unmarked";
    fs::create_directory(unmarked);
    // A mark that names no process in a form we know.
    const auto garbled = temporary.path() / "tomelet-garbled";
    fs::create_directory(garbled);
    files::writeFileAtomically(garbled / ".tomelet-owner", "not a process");

    EXPECT_EQ(files::sweepAbandonedWorkFolders(), 1u);
    EXPECT_FALSE(fs::exists(left[0]));
    EXPECT_TRUE(fs::exists(live.path()));
    EXPECT_TRUE(fs::exists(other));
    EXPECT_TRUE(fs::exists(unmarked));
    EXPECT_TRUE(fs::exists(garbled));
    // A second sweep finds nothing more.
    EXPECT_EQ(files::sweepAbandonedWorkFolders(), 0u);
}

} // namespace
} // namespace tomelet
