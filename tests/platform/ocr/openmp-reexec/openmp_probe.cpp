// Preloaded into a program (LD_PRELOAD): when the program ends the ordinary
// way, appends one line to the file $TOMELET_TEST_OPENMP_PROBE names:
// "<program file name> limit=<the OpenMP runtime's thread limit, or none
// when no OpenMP runtime is loaded> env=<OMP_THREAD_LIMIT, or unset>". An
// image replaced by exec never ends, so a run writes one line per process.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

namespace {

__attribute__((destructor)) void reportThreadLimit() {
    const char* target = std::getenv("TOMELET_TEST_OPENMP_PROBE");
    if (!target) return;
    char self[PATH_MAX] = {};
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string program = length > 0 ? std::string(self, static_cast<std::size_t>(length)) : "?";
    program = program.substr(program.rfind('/') + 1);
    using ThreadLimit = int (*)();
    auto threadLimit = reinterpret_cast<ThreadLimit>(::dlsym(RTLD_DEFAULT, "omp_get_thread_limit"));
    const char* limit = std::getenv("OMP_THREAD_LIMIT");
    const std::string line = program + " limit=" + (threadLimit ? std::to_string(threadLimit()) : "none") +
                             " env=" + (limit ? limit : "unset") + "\n";
    const int fd = ::open(target, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    [[maybe_unused]] ssize_t written = ::write(fd, line.data(), line.size());
    ::close(fd);
}

} // namespace
