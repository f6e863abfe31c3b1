/*
 * Starts a child with posix_spawn and splits the work on it between two threads. A watcher thread
 * sends the signals, applies the time and silence limits and reaps the child. The owner's thread
 * moves the pipe data: the calls that write, read or wait loop over one poll round until their own
 * condition holds. The two sides share the termination reason and exit status under a mutex, an
 * atomic time of the last output, and event descriptors that wake a poll. Teardown therefore joins
 * the watcher before it closes those descriptors.
 */
#include "platform/process/subprocess.h"

#include "platform/core/error.h"
#include "platform/core/worker_pool.h"
#include "platform/process/sigpipe_block.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace tomelet::process {

namespace {

constexpr std::size_t kChunk = 64 * 1024;

// The -1 left behind marks the stream as closed for the rest of the class and makes a second call
// harmless.
void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

void signalEvent(int fd) {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
}

// One read resets the counter however many signals were added. The descriptor is non-blocking, so
// draining an event nobody signalled returns at once.
void drainEvent(int fd) {
    std::uint64_t value;
    [[maybe_unused]] auto n = ::read(fd, &value, sizeof value);
}

int makeEvent() {
    int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) throw PosixError(errno, "eventfd");
    return fd;
}

// Rounds up so that 0.4 ms left becomes 1 and not 0, which would make the caller spin until the
// deadline. A deadline already past gives 0, and a far one is capped at a day, after which the
// caller looks again. No deadline gives -1, poll's endless wait.
int pollTimeout(std::optional<TimePoint> deadline) {
    if (!deadline) return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 24 * 3600 * 1000));
}

// The program to execute: a path as given, or the first executable of that
// name in PATH.
std::string resolveProgram(const Options& options) {
    const std::string& name = options.arguments.front();
    if (name.empty()) throw PosixError(ENOENT, "spawn");
    if (name.find('/') != std::string::npos) return name;
    std::string path;
    if (options.environment) {
        auto it = options.environment->find("PATH");
        path = it != options.environment->end() ? it->second : "/usr/local/bin:/usr/bin:/bin";
    } else {
        const char* value = std::getenv("PATH");
        path = value ? value : "/usr/local/bin:/usr/bin:/bin";
    }
    // A candidate refused for lack of permission is remembered, so the error says EACCES when no
    // later folder has the program, rather than ENOENT.
    int failure = ENOENT;
    std::size_t begin = 0;
    // The <= lets an empty last entry count: "/bin:" has size 5, the second round begins at 5 and
    // yields an empty folder, which means the current one.
    while (begin <= path.size()) {
        std::size_t end = path.find(':', begin);
        if (end == std::string::npos) end = path.size();
        std::string folder = path.substr(begin, end - begin);
        std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate)) return candidate;
        if (errno == EACCES) failure = EACCES;
        begin = end + 1;
    }
    throw PosixError(failure, "spawn " + name);
}

// Frees the spawn settings on every way out of the constructor, including its exceptions.
struct SpawnResources {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnResources() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnResources() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
};

// Closes whichever ends it still holds; an end that is to outlive it must be swapped out for -1.
struct PipePair {
    int read = -1;
    int write = -1;
    void open() {
        int fds[2];
        // Close-on-exec keeps these ends out of this child and others; the copy that dup2 places
        // on the standard stream doesn't carry the flag.
        if (::pipe2(fds, O_CLOEXEC) != 0) throw PosixError(errno, "pipe");
        read = fds[0];
        write = fds[1];
    }
    ~PipePair() {
        closeFd(read);
        closeFd(write);
    }
};

void connectStream(posix_spawn_file_actions_t* actions, Redirect redirect, PipePair& pipe, int target) {
    switch (redirect) {
    case Redirect::pipe:
        pipe.open();
        posix_spawn_file_actions_adddup2(actions, target == 0 ? pipe.read : pipe.write, target);
        break;
    case Redirect::discard:
        posix_spawn_file_actions_addopen(actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
        break;
    case Redirect::inherit:
        break;
    }
}

// Without this a write larger than the room in the pipe would block the owner, who then couldn't
// read the output the child may be stuck on.
void setNonBlocking(int fd) {
    if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

ExitStatus statusFrom(int raw) {
    ExitStatus status;
    if (WIFEXITED(raw)) {
        status.code = WEXITSTATUS(raw);
    } else if (WIFSIGNALED(raw)) {
        status.signal = WTERMSIG(raw);
        // Follows the shell's convention: a child ended by SIGKILL (9) gets code 137.
        status.code = 128 + status.signal;
    }
    return status;
}

} // namespace

void ignoreSigpipe() { std::signal(SIGPIPE, SIG_IGN); }

// The arguments, program and folder are checked before a pipe or descriptor is opened. The watcher
// and the stop callback come last, since both use the pid and the event descriptors.
Subprocess::Subprocess(Options options, std::stop_token stop) : options_(std::move(options)) {
    if (stop.stop_requested()) throw CancellationError();
    if (options_.arguments.empty()) throw PosixError(EINVAL, "spawn");
    const std::string program = resolveProgram(options_);
    if (options_.workingDirectory && !std::filesystem::is_directory(*options_.workingDirectory)) {
        throw FileError::fromErrno(ENOENT, options_.workingDirectory->string(), false);
    }

    SpawnResources spawn;
    PipePair input, output, error;
    connectStream(&spawn.actions, options_.standardInput, input, 0);
    connectStream(&spawn.actions, options_.standardOutput, output, 1);
    // File actions run in the order they were added, so descriptor 1 is already the child's final
    // output when it is copied to 2.
    if (options_.mergeErrorIntoOutput) {
        posix_spawn_file_actions_adddup2(&spawn.actions, 1, 2);
    } else {
        connectStream(&spawn.actions, options_.standardError, error, 2);
    }
    // Each one first onto a number above all of them and of their places, so
    // placing one at 3 never overwrites another still to be placed.
    const auto& passed = options_.passedDescriptors;
    // With 7 and 3 passed, staging starts at 5 and rises to 8: 7 goes to 8 and 3 to 9, then 8 to 3
    // and 9 to 4. Copying 7 straight to 3 would have lost the second one.
    int staging = 3 + static_cast<int>(passed.size());
    for (int fd : passed) staging = std::max(staging, fd + 1);
    for (std::size_t i = 0; i < passed.size(); ++i)
        posix_spawn_file_actions_adddup2(&spawn.actions, passed[i], staging + static_cast<int>(i));
    for (std::size_t i = 0; i < passed.size(); ++i) {
        posix_spawn_file_actions_adddup2(&spawn.actions, staging + static_cast<int>(i), 3 + static_cast<int>(i));
        // The staging copies made by dup2 would survive the exec, so they are closed explicitly.
        posix_spawn_file_actions_addclose(&spawn.actions, staging + static_cast<int>(i));
    }
    if (options_.workingDirectory) {
        posix_spawn_file_actions_addchdir_np(&spawn.actions, options_.workingDirectory->c_str());
    }

    // Its own process group, so terminating it reaches its children too; a
    // clean signal mask and default dispositions, whatever ours are.
    sigset_t empty, defaults;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM, SIGTSTP,
                    SIGTTIN, SIGTTOU, SIGXFSZ}) {
        sigaddset(&defaults, sig);
    }
    posix_spawnattr_setflags(&spawn.attributes,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Group 0 means a new group whose id is the child's pid, which is why the watcher can signal
    // -pid_.
    posix_spawnattr_setpgroup(&spawn.attributes, 0);
    posix_spawnattr_setsigmask(&spawn.attributes, &empty);
    posix_spawnattr_setsigdefault(&spawn.attributes, &defaults);

    std::vector<char*> argv;
    for (auto& argument : options_.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> environmentStrings;
    std::vector<char*> envp;
    if (options_.environment) {
        for (const auto& [key, value] : *options_.environment) environmentStrings.push_back(key + "=" + value);
        // Pointers are taken only once the vector has stopped growing, because a reallocation
        // would move the strings they point into.
        for (auto& entry : environmentStrings) envp.push_back(entry.data());
        envp.push_back(nullptr);
    }

    // Made before the spawn, so a failure here leaves no child running.
    wakeFd_ = makeEvent();
    exitFd_ = makeEvent();
    interruptFd_ = makeEvent();

    int rc = ::posix_spawn(&pid_, program.c_str(), &spawn.actions, &spawn.attributes, argv.data(),
                           options_.environment ? envp.data() : environ);
    // posix_spawn returns the error number instead of setting errno. The destructor doesn't run
    // for a constructor that throws, so the event descriptors are closed by hand.
    if (rc != 0) {
        closeFd(wakeFd_);
        closeFd(exitFd_);
        closeFd(interruptFd_);
        pid_ = -1;
        throw PosixError(rc, "spawn " + program);
    }
    // Takes our ends and leaves -1 in the pairs. The child's ends stay there and close when the
    // constructor returns; if we kept a write end of an output pipe, its end of stream would never
    // show. A stream that isn't a pipe stays -1.
    std::swap(stdinFd_, input.write);
    std::swap(stdoutFd_, output.read);
    std::swap(stderrFd_, error.read);
    setNonBlocking(stdinFd_);
    setNonBlocking(stdoutFd_);
    setNonBlocking(stderrFd_);

    // Set before the watcher starts, so the silence limit counts from the start and not from the
    // clock's zero.
    lastOutput_ = std::chrono::steady_clock::now().time_since_epoch().count();
    watcher_ = spawnThread([this] { watch(); });
    // If the token has fired since the first check, the callback runs right here, inside the
    // constructor.
    stopCallback_ = std::make_unique<std::stop_callback<std::function<void()>>>(
        stop, std::function<void()>([this] { requestTermination(Termination::stopRequested); }));
}

// Resetting the callback first waits for one running on another thread, so none can touch the
// object later. A child already reaped makes the termination request a no-op, and the join returns
// once the watcher has finished.
Subprocess::~Subprocess() {
    stopCallback_.reset();
    closeFd(stdinFd_);
    closeFd(stdoutFd_);
    closeFd(stderrFd_);
    if (pid_ > 0) {
        requestTermination(Termination::requested);
        if (watcher_.joinable()) watcher_.join();
    }
    closeFd(wakeFd_);
    closeFd(exitFd_);
    closeFd(interruptFd_);
}

void Subprocess::requestTermination(Termination reason) {
    {
        std::lock_guard lock(mutex_);
        // The first reason wins, and none is recorded once the child is reaped, so a later
        // terminate() can't relabel a normal exit.
        if (status_ || termination_ != Termination::none) return;
        termination_ = reason;
    }
    signalEvent(wakeFd_);
}

void Subprocess::terminate() { requestTermination(Termination::requested); }

Termination Subprocess::termination() const {
    std::lock_guard lock(mutex_);
    return termination_;
}

std::optional<ExitStatus> Subprocess::exitStatus() const {
    std::lock_guard lock(mutex_);
    return status_;
}

// The watcher owns the child's lifetime: it sends the signals and reaps. It
// notices the exit without reaping first (WNOWAIT), so the group id cannot be
// reused by another process while it may still signal the group.
void Subprocess::watch() {
    using Clock = std::chrono::steady_clock;
    // A pidfd becomes readable when the process exits, so poll can wait for the exit and the wake
    // event together.
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    const std::optional<TimePoint> limitAt =
        options_.timeLimit ? std::optional<TimePoint>(Clock::now() + *options_.timeLimit) : std::nullopt;
    // Worked out anew each time, since the owner moves lastOutput_ forward whenever output
    // arrives.
    auto silenceAt = [this]() -> std::optional<TimePoint> {
        if (!options_.silenceLimit) return std::nullopt;
        return TimePoint(Duration(lastOutput_.load())) + *options_.silenceLimit;
    };
    std::optional<TimePoint> killAt;
    bool killed = false;
    for (;;) {
        auto now = Clock::now();
        // A passed limit just records the reason; the signal is sent further down, on the same
        // path as for a requested termination.
        if (limitAt && now >= *limitAt) {
            std::lock_guard lock(mutex_);
            if (termination_ == Termination::none) termination_ = Termination::timeLimit;
        }
        if (auto quietUntil = silenceAt(); quietUntil && now >= *quietUntil) {
            std::lock_guard lock(mutex_);
            if (termination_ == Termination::none) termination_ = Termination::silenceLimit;
        }
        bool terminating;
        {
            std::lock_guard lock(mutex_);
            terminating = termination_ != Termination::none;
        }
        // killAt also marks that SIGTERM has been sent, so it goes out once.
        if (terminating && !killAt) {
            ::kill(-pid_, SIGTERM);
            killAt = now + options_.terminationGrace;
        }
        // With WNOHANG, waitid also returns 0 when the child is still running; the zeroed si_pid
        // then tells the two cases apart.
        siginfo_t info{};
        bool exited = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                      info.si_pid == pid_;
        if (exited) {
            // Whatever of a terminated group outlived its leader goes now.
            if (terminating && !killed) ::kill(-pid_, SIGKILL);
            int raw = 0;
            while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
            }
            {
                // Stored before exitFd_ is signalled, so an owner woken by that event finds the
                // status.
                std::lock_guard lock(mutex_);
                status_ = statusFrom(raw);
            }
            cv_.notify_all();
            // This event is never drained: it stays readable.
            signalEvent(exitFd_);
            break;
        }
        if (killAt && !killed && now >= *killAt) {
            ::kill(-pid_, SIGKILL);
            killed = true;
        }
        // Sleeps until the nearest deadline. Once terminating, the two limits no longer count: one
        // already past would give a timeout of 0 on each round and keep the loop spinning through
        // the grace period.
        std::optional<TimePoint> next;
        if (killAt && !killed) next = *killAt;
        if (!terminating && limitAt) next = next ? std::min(*next, *limitAt) : *limitAt;
        if (auto quietUntil = silenceAt(); !terminating && quietUntil) {
            next = next ? std::min(*next, *quietUntil) : *quietUntil;
        }
        int timeout = pollTimeout(next);
        if (pidfd < 0 && (timeout < 0 || timeout > 20)) timeout = 20;  // no pidfd: look now and then
        pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {pidfd, POLLIN, 0}};
        ::poll(fds, pidfd >= 0 ? 2 : 1, timeout);
        // Signals that merged into one lose nothing, because the next round reads the termination
        // reason itself under the mutex.
        drainEvent(wakeFd_);
    }
    if (pidfd >= 0) ::close(pidfd);
}

Subprocess::OutputBuffer& Subprocess::buffer(Stream stream) {
    return stream == Stream::standardOutput ? stdoutBuffer_ : stderrBuffer_;
}

int& Subprocess::streamFd(Stream stream) { return stream == Stream::standardOutput ? stdoutFd_ : stderrFd_; }

// One round reads whichever output is ready, not just the stream the caller wants, and writes at
// most one chunk of pending input. It promises no progress: callers loop and test their own
// condition. An index of 99 means the stream isn't polled this time.
void Subprocess::pumpOnce(std::optional<TimePoint> deadline, bool interruptible, bool watchExit) {
    pollfd fds[5];
    nfds_t count = 0;
    auto add = [&](int fd, short events) {
        fds[count++] = {fd, events, 0};
        return count - 1;
    };
    nfds_t inputIndex = 99, outputIndex = 99, errorIndex = 99;
    if (stdinFd_ >= 0 && !pendingInput_.empty()) inputIndex = add(stdinFd_, POLLOUT);
    if (stdoutFd_ >= 0) outputIndex = add(stdoutFd_, POLLIN);
    if (stderrFd_ >= 0) errorIndex = add(stderrFd_, POLLIN);
    if (watchExit) add(exitFd_, POLLIN);
    if (interruptible) add(interruptFd_, POLLIN);
    if (count == 0) return;
    int ready = ::poll(fds, count, pollTimeout(deadline));
    if (ready <= 0) return;  // time-out or EINTR: the caller looks again

    // Any event counts, not just POLLOUT: when the reader is gone poll reports an error, and the
    // write then turns it into EPIPE.
    if (inputIndex != 99 && fds[inputIndex].revents != 0) {
        ssize_t n;
        int writeError = 0;
        {
            SigpipeBlock noSigpipe;
            n = ::write(stdinFd_, pendingInput_.data(), std::min(pendingInput_.size(), kChunk));
            // Saved inside the block, since the guard's destructor makes system calls that may
            // change errno.
            if (n < 0) writeError = errno;
        }
        if (n > 0) {
            // A short write is normal here; the remainder waits for the next round.
            pendingInput_.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && writeError != EAGAIN && writeError != EINTR) {
            // EPIPE (or worse): the child reads no more input.
            inputBroken_ = true;
            pendingInput_ = {};
            closeFd(stdinFd_);
        }
    }
    for (auto [index, stream] : {std::pair{outputIndex, Stream::standardOutput},
                                 std::pair{errorIndex, Stream::standardError}}) {
        if (index == 99 || fds[index].revents == 0) continue;
        auto& out = buffer(stream);
        // Drops consumed text only once it makes up half the buffer, so the remainder isn't moved
        // for every line. With start 40, scanned 50 and size 70, 30 bytes stay, scanned becomes 10
        // and start 0.
        if (out.start > 0 && out.start >= out.data.size() / 2) {
            out.data.erase(0, out.start);
            out.scanned -= out.start;
            out.start = 0;
        }
        std::size_t old = out.data.size();
        // Grows by a full chunk to read in place, then shrinks to what came; a failed read
        // restores the old size.
        out.data.resize(old + kChunk);
        ssize_t n = ::read(streamFd(stream), out.data.data() + old, kChunk);
        out.data.resize(old + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        if (n > 0) lastOutput_ = std::chrono::steady_clock::now().time_since_epoch().count();
        // End of stream or a real error closes the descriptor, and the resulting -1 is what the
        // reading loops test for.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) closeFd(streamFd(stream));
    }
}

namespace {

// Wakes the owner's poll when a per-call stop token fires.
class Interrupter {
public:
    Interrupter(std::stop_token stop, int fd) : fd_(fd), callback_(stop, [fd] { signalEvent(fd); }) {}
    // Calls share this event descriptor, so a signal left in it would wake the next call's poll.
    ~Interrupter() { drainEvent(fd_); }

private:
    int fd_;
    std::stop_callback<std::function<void()>> callback_;
};

} // namespace

void Subprocess::write(std::string_view data, std::stop_token stop) {
    // Tells a child that stopped reading (EPIPE) from a stdin that we closed or that was never a
    // pipe (EBADF).
    if (stdinFd_ < 0) throw PosixError(inputBroken_ ? EPIPE : EBADF, "write to child");
    Interrupter interrupter(stop, interruptFd_);
    pendingInput_ = data;
    while (!pendingInput_.empty() && !inputBroken_) {
        if (stop.stop_requested()) {
            // The view points into the caller's data, so it must not outlive the call. Part of the
            // data may already have reached the child.
            pendingInput_ = {};
            throw CancellationError();
        }
        pumpOnce(std::nullopt, stop.stop_possible(), false);
    }
    pendingInput_ = {};
    if (inputBroken_) throw PosixError(EPIPE, "write to child");
}

void Subprocess::closeStdin() { closeFd(stdinFd_); }

std::string Subprocess::takeRest(Stream stream) {
    auto& out = buffer(stream);
    std::string rest = out.data.substr(out.start);
    out = OutputBuffer{};
    return rest;
}

// Text already buffered is looked at before the stop token and the deadline, so a complete line is
// returned even with a timeout of zero.
std::optional<std::string> Subprocess::readLine(Stream stream, std::stop_token stop, std::optional<Duration> timeout) {
    Interrupter interrupter(stop, interruptFd_);
    const std::optional<TimePoint> deadline =
        timeout ? std::optional<TimePoint>(std::chrono::steady_clock::now() + *timeout) : std::nullopt;
    auto& out = buffer(stream);
    for (;;) {
        // Resumes where the last search ended, so a long line arriving in many chunks isn't
        // scanned from its beginning each time.
        std::size_t newline = out.data.find('\n', std::max(out.start, out.scanned));
        if (newline != std::string::npos) {
            std::string line = out.data.substr(out.start, newline - out.start);
            // For "ab\ncd" the newline is at 2: "ab" is returned and both positions become 3, the
            // start of "cd".
            out.start = out.scanned = newline + 1;
            return line;
        }
        out.scanned = out.data.size();
        // Reached only when the buffer holds no further newline, so what is left is the
        // unterminated last line, or nothing.
        if (streamFd(stream) < 0) {
            if (out.start == out.data.size()) return std::nullopt;
            return takeRest(stream);
        }
        if (stop.stop_requested()) throw CancellationError();
        if (deadline && std::chrono::steady_clock::now() >= *deadline) throw PosixError(ETIMEDOUT, "read from child");
        pumpOnce(deadline, stop.stop_possible(), false);
    }
}

std::string Subprocess::readAll(Stream stream) {
    while (streamFd(stream) >= 0) pumpOnce(std::nullopt, false, false);
    return takeRest(stream);
}

// Unlike write, a child that stops reading early is no error: the pump closes stdin and the loop
// ends. Stdin is closed before the outputs are read to their end, because a child that reads until
// end of input would otherwise never finish.
Subprocess::Output Subprocess::communicate(std::string_view input) {
    pendingInput_ = input;
    while (!pendingInput_.empty() && stdinFd_ >= 0) pumpOnce(std::nullopt, false, false);
    pendingInput_ = {};
    closeStdin();
    while (stdoutFd_ >= 0 || stderrFd_ >= 0) pumpOnce(std::nullopt, false, false);
    Output output;
    output.status = wait();
    // Checked after wait, so the child is already reaped when this throws. The other termination
    // reasons return the output gathered so far.
    if (termination() == Termination::stopRequested) throw CancellationError();
    output.standardOutput = takeRest(Stream::standardOutput);
    output.standardError = takeRest(Stream::standardError);
    return output;
}

// Keeps pumping the outputs while it waits, or a child blocked on a full pipe would never exit.
ExitStatus Subprocess::wait() {
    for (;;) {
        if (auto status = exitStatus()) return *status;
        pumpOnce(std::nullopt, false, true);
    }
}

RunResult run(Options options, std::string_view input, std::stop_token stop, std::optional<Duration> timeLimit) {
    // A limit given here replaces the one in options; without it that one stays in force.
    if (timeLimit) options.timeLimit = timeLimit;
    Subprocess child(std::move(options), stop);
    auto output = child.communicate(input);
    // Running out of time isn't thrown: the result carries the partial output with timedOut set.
    return RunResult{output.status, std::move(output.standardOutput), std::move(output.standardError),
                     child.termination() == Termination::timeLimit};
}

} // namespace tomelet::process
