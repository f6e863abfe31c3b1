/*
 * Starts a program with posix_spawn, feeds it the given input and collects its standard output and
 * standard error until both streams end. The environment and argument arrays are built first, then
 * three pipes are made and the child's ends are attached to descriptors 0, 1 and 2. A single poll
 * loop then serves the three pipes together, so a child that writes while it is still reading
 * can't deadlock with the parent. A descriptor set to -1 means that stream is finished, and the
 * child is reaped once all three are.
 */
#include "child_run.h"

#include "platform/process/sigpipe_block.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tomelet::testing {

namespace {

// No progress on the input for this long means the child is stuck.
constexpr int kStallMilliseconds = 20000;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

} // namespace

std::filesystem::path testingEmbedProgram() {
    return std::filesystem::path(TOMELET_BINARY_DIR) / "tests" / "bin" / "tomelet-mlx-embed-testing";
}

ChildResult runChild(const std::filesystem::path& program, const ChildOptions& options) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : options.environment) {
        if (value) env[name] = *value;
        else env.erase(name);
    }
    std::vector<std::string> envStrings;
    for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
    std::vector<char*> envp;
    // Pointers are taken only after envStrings is full, because a reallocation would move the
    // strings and leave dangling pointers in envp.
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStrings{program.string()};
    argStrings.insert(argStrings.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argv;
    for (auto& s : argStrings) argv.push_back(s.data());
    argv.push_back(nullptr);

    int in[2], out[2], err[2];
    // Close-on-exec keeps the child from inheriting the parent's ends; holding its own copy of
    // in[1], it would never see its input end. The descriptors made by dup2 don't carry the flag.
    check(::pipe2(in, O_CLOEXEC) == 0 && ::pipe2(out, O_CLOEXEC) == 0 && ::pipe2(err, O_CLOEXEC) == 0, "pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    // The parent must also drop its copies of the child's ends, or reads from out[0] and err[0]
    // would never report end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // posix_spawn returns its error number, while check reads errno.
    if (rc != 0) {
        errno = rc;
        check(false, "posix_spawn");
    }
    ::fcntl(in[1], F_SETFL, O_NONBLOCK);

    ChildResult result;
    std::size_t written = 0;
    int inFd = in[1];
    if (options.input.empty()) {
        ::close(inFd);
        inFd = -1;
    }
    int outFd = out[0], errFd = err[0];
    char buffer[65536];
    while (inFd >= 0 || outFd >= 0 || errFd >= 0) {
        const bool reading = !(options.writeAllBeforeReading && inFd >= 0);
        // poll ignores negative descriptors, so finished or postponed streams drop out of the
        // wait.
        pollfd fds[3] = {{inFd, POLLOUT, 0}, {reading ? outFd : -1, POLLIN, 0}, {reading ? errFd : -1, POLLIN, 0}};
        int ready = ::poll(fds, 3, kStallMilliseconds);
        if (ready < 0 && errno == EINTR) continue;
        check(ready >= 0, "poll");
        if (ready == 0) {
            if (inFd >= 0) {
                result.inputDrained = false;
                ::kill(pid, SIGKILL);
                ::close(inFd);
                inFd = -1;
                continue;
            }
            continue;  // Still running with output pending; keep waiting.
        }
        if (inFd >= 0 && fds[0].revents) {
            ssize_t n;
            int writeError = 0;
            {
                process::SigpipeBlock noSigpipe;
                n = ::write(inFd, options.input.data() + written, options.input.size() - written);
                // The error is kept before noSigpipe is destroyed, so its destructor can't change
                // the value tested below.
                if (n < 0) writeError = errno;
            }
            if (n > 0) written += static_cast<std::size_t>(n);
            // A lasting error, such as EPIPE from a child that closed its input early, counts as
            // finished input; inputDrained stays true.
            if (n < 0 && writeError != EAGAIN && writeError != EINTR) written = options.input.size();
            if (written == options.input.size()) {
                ::close(inFd);
                inFd = -1;
            }
        }
        for (int i = 1; i < 3; ++i) {
            int& fd = i == 1 ? outFd : errFd;
            if (fd < 0 || !fds[i].revents) continue;
            auto n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 1 ? result.output : result.error).append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                ::close(fd);
                fd = -1;
            }
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    // A child ended by a signal, including the SIGKILL above, reports -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

} // namespace tomelet::testing
