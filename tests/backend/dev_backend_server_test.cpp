// The development backend as a program: what it leaves on disk and what it
// accepts from the network.
#include "dev_backend_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tomelet {
namespace {

using testing::DevBackendProcess;

mode_t modeOf(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// The data folder holds password hashes, the signing key and every user's
// books: other users of the machine must not read any of it, whatever the
// umask the program was started with.
TEST(DevBackendServerTest, ItsDataIsPrivateFromTheFirstStart) {
    struct ScopedUmask {
        mode_t previous = ::umask(022);
        ~ScopedUmask() { ::umask(previous); }
    } umask;
    DevBackendProcess backend;
    EXPECT_EQ(modeOf(backend.dataFolder()), 0700u);
    EXPECT_EQ(modeOf(backend.dataFolder() / "secret"), 0600u);
    EXPECT_EQ(modeOf(backend.dataFolder() / "backend.sqlite3"), 0600u);
}

} // namespace
} // namespace tomelet
