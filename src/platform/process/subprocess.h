// Child processes with pipes: argv (never a shell), environment, working
// directory, concurrent pipe I/O, line reads, and termination of the child's
// whole process group on a stop token or a time limit.
#pragma once

#include "platform/core/clock.h"

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tomelet::process {

// Ignores SIGPIPE for the whole process. Writes to a child never need it
// (they keep the signal away themselves); a program whose own standard
// output may be closed by its reader calls it so such a write fails with
// EPIPE instead of ending the program.
void ignoreSigpipe();

// What a standard stream of the child is connected to.
enum class Redirect {
    pipe,     // a pipe to us
    inherit,  // our own stream
    discard,  // /dev/null
};

struct Options {
    // arguments[0] is the program: a path, or a name looked up in PATH (the
    // PATH of `environment` when given, else ours). Never run through a shell.
    std::vector<std::string> arguments;
    // The child's complete environment; nullopt inherits ours.
    std::optional<std::map<std::string, std::string>> environment;
    std::optional<std::filesystem::path> workingDirectory;
    Redirect standardInput = Redirect::pipe;
    Redirect standardOutput = Redirect::pipe;
    Redirect standardError = Redirect::pipe;
    // Sends the child's stderr into its stdout (standardError is then ignored).
    bool mergeErrorIntoOutput = false;
    // Descriptors of ours the child gets as 3, 4, … in this order (every
    // other descriptor of ours stays closed to it). They stay ours too.
    std::vector<int> passedDescriptors;
    // Between SIGTERM and SIGKILL when the child is terminated.
    Duration terminationGrace = std::chrono::seconds(2);
    // The child's group is terminated once it has run this long.
    std::optional<Duration> timeLimit;
    // The child's group is terminated once neither output pipe has brought a
    // byte for this long (counted from the start and while we read them).
    std::optional<Duration> silenceLimit;
};

enum class Stream { standardOutput, standardError };

struct ExitStatus {
    int code = 0;    // the exit code when the child exited
    int signal = 0;  // the signal that ended it, 0 when it exited
    bool exited() const { return signal == 0; }
    bool success() const { return signal == 0 && code == 0; }
};

// Why we ended the child, if we did.
enum class Termination { none, stopRequested, timeLimit, silenceLimit, requested };

// A running child in its own process group. The owner uses it from one thread
// at a time; the stop token and terminate() may act from any thread. The child
// is always reaped: destruction terminates a child still running and waits.
//
// Output is read by one poll loop shared by every call, so writing a large
// input while the child writes a large output never deadlocks: whatever the
// child writes while we wait for something else is kept for a later read.
class Subprocess {
public:
    // Starts the child. Throws PosixError (ENOENT, EACCES, …) when it can't be
    // started, FileError when the working directory is missing, and
    // CancellationError when `stop` has already fired. When `stop` fires later
    // the child's group gets SIGTERM, then SIGKILL after the grace period.
    explicit Subprocess(Options options, std::stop_token stop = {});
    ~Subprocess();
    Subprocess(const Subprocess&) = delete;
    Subprocess& operator=(const Subprocess&) = delete;

    pid_t pid() const { return pid_; }

    // Writes all of `data` to the child's stdin, reading its output meanwhile.
    // Throws PosixError EPIPE when the child no longer reads its input (never
    // SIGPIPE, whatever the process does with that signal) and
    // CancellationError when `stop` fires first.
    void write(std::string_view data, std::stop_token stop = {});
    void closeStdin();

    // The next line of a stream without its "\n" (a last line without one is
    // returned too); nullopt at end of stream. Throws CancellationError when
    // `stop` fires and PosixError ETIMEDOUT when `timeout` passes first; the
    // child keeps running in both cases.
    std::optional<std::string> readLine(Stream stream = Stream::standardOutput, std::stop_token stop = {},
                                        std::optional<Duration> timeout = {});
    // Everything still to come on a stream, up to its end.
    std::string readAll(Stream stream = Stream::standardOutput);

    struct Output {
        ExitStatus status;
        std::string standardOutput;
        std::string standardError;
    };
    // Writes `input` and closes stdin while reading both outputs to their end,
    // then reaps the child. Throws CancellationError when the construction stop
    // token ended the child.
    Output communicate(std::string_view input = {});

    // Reaps the child (reading its output meanwhile, kept for later reads).
    ExitStatus wait();
    // The exit status once the child has been reaped, without blocking.
    std::optional<ExitStatus> exitStatus() const;

    // SIGTERM to the group, SIGKILL after the grace period. Returns at once.
    void terminate();
    Termination termination() const;

private:
    struct OutputBuffer {
        std::string data;
        std::size_t start = 0;    // consumed up to here
        std::size_t scanned = 0;  // no "\n" in [start, scanned)
    };
    void requestTermination(Termination reason);
    void watch();
    // One poll round over the open pipes and the exit event; false on timeout
    // or interruption.
    void pumpOnce(std::optional<TimePoint> deadline, bool interruptible, bool watchExit);
    OutputBuffer& buffer(Stream stream);
    int& streamFd(Stream stream);
    std::string takeRest(Stream stream);

    Options options_;
    pid_t pid_ = -1;
    int stdinFd_ = -1;
    int stdoutFd_ = -1;
    int stderrFd_ = -1;
    OutputBuffer stdoutBuffer_;
    OutputBuffer stderrBuffer_;
    std::string_view pendingInput_;  // only during a call that writes
    bool inputBroken_ = false;       // the child closed its stdin
    // When output last arrived, in steady-clock ticks; read by the watcher.
    std::atomic<Duration::rep> lastOutput_{0};

    int wakeFd_ = -1;   // wakes the watcher
    int exitFd_ = -1;   // readable once the child has been reaped
    int interruptFd_ = -1;  // wakes a poll of the owner on its stop token

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    Termination termination_ = Termination::none;
    std::optional<ExitStatus> status_;

    std::jthread watcher_;
    std::unique_ptr<std::stop_callback<std::function<void()>>> stopCallback_;
};

struct RunResult {
    ExitStatus status;
    std::string standardOutput;
    std::string standardError;
    bool timedOut = false;  // ended by the time limit
};

// Runs a child to its end with `input` on stdin. Throws CancellationError when
// `stop` fires (the child's group is terminated and reaped first).
RunResult run(Options options, std::string_view input = {}, std::stop_token stop = {},
              std::optional<Duration> timeLimit = {});

} // namespace tomelet::process
