/*
 * Runs real programs, mostly short /bin/sh scripts, and checks what comes back through the pipes
 * and the exit status. Two routes are covered: run() takes the options with optional input, stop
 * token and time limit and returns the status with both outputs, while a Subprocess is driven step
 * by step with write, closeStdin, readLine, readAll and wait. Where timing matters, a script
 * prints a line such as "ready" first, and reading it proves the child has got that far. The
 * checks on processes and descriptors rely on /proc.
 */
#include "platform/process/subprocess.h"

#include "platform/core/error.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <stop_token>
#include <thread>

namespace tomelet::process {
namespace {

using namespace std::chrono_literals;

// The first argument is the program itself; a bare name such as printf is searched for in PATH.
Options command(std::vector<std::string> arguments) {
    Options options;
    options.arguments = std::move(arguments);
    return options;
}

Options shell(const std::string& script) { return command({"/bin/sh", "-c", script}); }

// Repeats every 27 bytes, so a lost or swapped block shows up in a comparison: 4096 is not a
// multiple of 27, and dropping that many bytes shifts the letters by 19.
std::string pattern(std::size_t size) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>("abcdefghijklmnopqrstuvwxyz\n"[i % 27]);
    return data;
}

// A process that is gone or a zombie that is not ours to reap. A killed
// process takes a moment to get there after closing its files.
bool processGone(pid_t pid) {
    // Gives up after 500 waits of 10 ms, about five seconds.
    for (int attempt = 0; attempt < 500; ++attempt) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return true;
        // The state letter stands two characters after the parenthesis that closes the command
        // name. The name may itself contain a ')', hence the search from the right.
        auto close = line.rfind(')');
        if (close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z') return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(Subprocess, ReportsOutputsAndExitCode) {
    auto result = run(shell("echo out; echo err >&2; exit 3"));
    EXPECT_EQ(result.status.code, 3);
    EXPECT_TRUE(result.status.exited());
    EXPECT_EQ(result.standardOutput, "out\n");
    EXPECT_EQ(result.standardError, "err\n");
    EXPECT_FALSE(result.timedOut);
}

// The child gets ours as 3, 4, … in order, whatever their numbers here, and
// nothing else of ours (the numbers they were placed through are closed).
TEST(Subprocess, PassedDescriptorsArriveInOrderFromThree) {
    int first[2], second[2];
    ASSERT_EQ(::pipe2(first, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(second, O_CLOEXEC), 0);
    // Not ours, the ones we passed, nor the numbers they went through (the
    // two above the highest); the run's own environment may hand on others.
    const int highest = std::max(first[1], second[1]);
    std::string unwanted;
    // 3 and 4 are skipped because the child rightly has them open. With pipes at 5, 6 and 7, 8 the
    // numbers checked are 6, 8, 9 and 10.
    for (int fd : {first[1], second[1], highest + 1, highest + 2})
        if (fd > 4) unwanted += " " + std::to_string(fd);
    // The final exit 0 is needed because a closed last descriptor makes the test, and so the whole
    // loop, end with status 1.
    auto options = shell("echo first >&3; echo second >&4; for fd in" + unwanted +
                         "; do [ -e /proc/self/fd/$fd ] && echo \"$fd open\"; done; exit 0");
    options.passedDescriptors = {first[1], second[1]};
    const auto result = run(std::move(options));
    ::close(first[1]);
    ::close(second[1]);
    // Reads until end of file, which comes only once every write end is closed; that is why ours
    // are closed first and the child has already finished.
    auto readAllOf = [](int fd) {
        std::string text;
        char buffer[64];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
        ::close(fd);
        return text;
    };
    EXPECT_EQ(readAllOf(first[0]), "first\n");
    EXPECT_EQ(readAllOf(second[0]), "second\n");
    EXPECT_EQ(result.standardOutput, "") << "checked:" << unwanted;
    EXPECT_TRUE(result.status.success()) << result.standardError;
}

TEST(Subprocess, LongOutputOfAFailingChildIsKeptWhole) {
    // 200 rounds of 100 zeros make 20000 bytes; the non-zero exit must neither throw nor cut them
    // short.
    auto result = run(shell("i=0; while [ $i -lt 200 ]; do printf '%0100d' 0; i=$((i+1)); done; exit 1"));
    EXPECT_EQ(result.status.code, 1);
    EXPECT_FALSE(result.status.success());
    EXPECT_EQ(result.standardOutput.size(), 20000u);
}

TEST(Subprocess, TenMegabytesThroughBothPipesAtOnce) {
    const std::string data = pattern(10 * 1024 * 1024);
    // Far more than a pipe holds, so run has to feed and drain at the same time: cat stops reading
    // its input once its output pipe is full.
    auto result = run(command({"/bin/cat"}), data);
    EXPECT_TRUE(result.status.success());
    EXPECT_TRUE(result.standardOutput == data);

    // The same with a large stderr stream alongside and writes in pieces.
    Subprocess child(shell("tee /dev/stderr"));
    // Nothing is read here until all pieces are written, yet tee blocks when its output pipes fill
    // up, so a write that merely waited for the input pipe would deadlock.
    for (std::size_t offset = 0; offset < data.size(); offset += 1024 * 1024) {
        child.write(std::string_view(data).substr(offset, 1024 * 1024));
    }
    // tee ends only at end of input; without this the reads below would never see the end of its
    // output.
    child.closeStdin();
    EXPECT_TRUE(child.readAll(Stream::standardOutput) == data);
    EXPECT_TRUE(child.readAll(Stream::standardError) == data);
    EXPECT_TRUE(child.wait().success());
}

TEST(Subprocess, ReadsLinesOfEitherStream) {
    // The last piece has no newline: it still counts as a line, and only the read after it reports
    // the end with nullopt.
    Subprocess child(shell("read a; echo \"got $a\"; echo warn >&2; printf 'last'"));
    child.write("hello\n");
    EXPECT_EQ(child.readLine(), "got hello");
    EXPECT_EQ(child.readLine(Stream::standardError), "warn");
    EXPECT_EQ(child.readLine(), "last");
    EXPECT_EQ(child.readLine(), std::nullopt);
    EXPECT_EQ(child.readLine(Stream::standardError), std::nullopt);
    EXPECT_TRUE(child.wait().success());
}

TEST(Subprocess, ManyLinesInOrder) {
    Subprocess child(shell("i=0; while [ $i -lt 5000 ]; do echo line$i; i=$((i+1)); done"), {});
    for (int i = 0; i < 5000; ++i) ASSERT_EQ(child.readLine(), "line" + std::to_string(i));
    EXPECT_EQ(child.readLine(), std::nullopt);
}

TEST(Subprocess, EnvironmentWorkingDirectoryAndMergedStderr) {
    testing::TemporaryDirectory folder;
    // ${HOME-unset} prints "unset" only if HOME is missing, which shows that the given map
    // replaces the inherited environment instead of adding to it.
    Options options = shell("echo \"$GREETING ${HOME-unset}\"; pwd; echo oops >&2");
    options.environment = std::map<std::string, std::string>{{"GREETING", "こんにちは"}};
    options.workingDirectory = folder.path();
    options.mergeErrorIntoOutput = true;
    auto result = run(options);
    EXPECT_EQ(result.standardOutput,
              "こんにちは unset\n" + std::filesystem::canonical(folder.path()).string() + "\noops\n");
    EXPECT_EQ(result.standardError, "");
}

TEST(Subprocess, ProgramNamesAreLookedUpInPath) {
    // printf reuses its format for each remaining argument, so three arguments give three pieces
    // ending in "|".
    auto result = run(command({"printf", "%s|", "a b", "$HOME", "*"}));
    EXPECT_EQ(result.standardOutput, "a b|$HOME|*|");  // arguments are never interpreted
}

TEST(Subprocess, StartFailuresCarryTheErrnoSymbol) {
    testing::TemporaryDirectory folder;
    auto plain = folder / "not-executable";
    std::ofstream(plain) << "#!/bin/sh\n";
    ::chmod(plain.c_str(), 0644);
    struct Case {
        std::string program;
        const char* symbol;
    };
    // A path that does not exist, a bare name not found in PATH, and a file that exists but has no
    // execute bit.
    for (const auto& c : {Case{(folder / "missing").string(), "ENOENT"}, Case{"tomelet-no-such-program", "ENOENT"},
                          Case{plain.string(), "EACCES"}}) {
        try {
            // The failure must come out of the constructor, not later as an exit code of the
            // child.
            Subprocess child(command({c.program}));
            ADD_FAILURE() << c.program << " started";
        } catch (const PosixError& e) {
            EXPECT_EQ(e.symbol(), c.symbol) << c.program;
        }
    }
    Options options = command({"/bin/true"});
    options.workingDirectory = folder / "gone";
    EXPECT_THROW(Subprocess{options}, FileError);
}

TEST(Subprocess, StopKillsTheWholeGroupAndReapsTheChild) {
    std::stop_source stop;
    // The shell prints the pid of its background sleep and waits for it, so stopping the shell
    // alone would leave the sleep running.
    Subprocess child(shell("sleep 300 & echo $!; wait"), stop.get_token());
    auto grandchild = std::stoi(child.readLine().value());
    const pid_t pid = child.pid();
    stop.request_stop();
    EXPECT_THROW(child.communicate(), CancellationError);
    EXPECT_EQ(child.termination(), Termination::stopRequested);
    EXPECT_EQ(child.exitStatus()->signal, SIGTERM);
    // Reaped by us: no zombie is left behind.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_TRUE(processGone(pid));
    // The sleep was the shell's child, not ours, so we cannot reap it and have to watch /proc
    // instead.
    EXPECT_TRUE(processGone(grandchild));
}

TEST(Subprocess, AChildIgnoringSigtermGetsSigkillAfterTheGrace) {
    std::stop_source stop;
    // "ready" is printed after the trap is set; a stop sent before that line was read could still
    // end the shell with SIGTERM.
    Options options = shell("trap '' TERM; echo ready; while :; do sleep 0.05; done");
    options.terminationGrace = 200ms;
    Subprocess child(options, stop.get_token());
    EXPECT_EQ(child.readLine(), "ready");
    stop.request_stop();
    EXPECT_EQ(child.wait().signal, SIGKILL);
}

TEST(Subprocess, StoppedBeforeStartNeverStarts) {
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(run(shell("exit 0"), {}, stop.get_token()), CancellationError);
}

TEST(Subprocess, TimeLimitEndsTheChild) {
    // Running out of time is reported in the result rather than thrown, and sleep dies of the
    // first signal, SIGTERM.
    auto result = run(shell("sleep 30"), {}, {}, 100ms);
    EXPECT_TRUE(result.timedOut);
    EXPECT_EQ(result.status.signal, SIGTERM);
}

TEST(Subprocess, WaitingForALineCanTimeOutOrBeCancelled) {
    Subprocess child(shell("read line; echo \"$line\""));
    try {
        // The child is itself waiting for input, so no line can arrive within the 50 ms.
        child.readLine(Stream::standardOutput, {}, 50ms);
        ADD_FAILURE() << "no time-out";
    } catch (const PosixError& e) {
        EXPECT_EQ(e.symbol(), "ETIMEDOUT");
    }
    std::stop_source stop;
    stop.request_stop();
    // This token belongs to the one read, not to the child, so only the waiting is cancelled.
    EXPECT_THROW(child.readLine(Stream::standardOutput, stop.get_token()), CancellationError);
    // The child is untouched by either and still answers.
    child.write("still here\n");
    EXPECT_EQ(child.readLine(), "still here");
    EXPECT_TRUE(child.wait().success());
}

TEST(Subprocess, WritingToAChildThatClosedItsInputIsEPIPE) {
    // Reading "closed" proves the read end is gone before we write. The sleep keeps the child
    // alive, so the error comes from the closed input and not from its exit.
    Subprocess child(shell("exec 0<&-; echo closed; sleep 5"));
    EXPECT_EQ(child.readLine(), "closed");
    try {
        child.write(pattern(1024 * 1024));
        ADD_FAILURE() << "write succeeded";
    } catch (const PosixError& e) {
        EXPECT_EQ(e.symbol(), "EPIPE");
    }
    // Destruction terminates and reaps the still sleeping child.
}

// At namespace scope because a signal handler is a plain function pointer and cannot capture a
// local counter.
std::atomic<int> sigpipeHandled{0};

// Whatever the host does with SIGPIPE (default action, its own handler, or
// blocked with one already pending), a child that stops reading makes our
// write fail with EPIPE: no signal is delivered, and a pending one stays.
TEST(Subprocess, AChildThatStopsReadingNeverRaisesSigpipeInTheHost) {
    enum class Host { defaultAction, handler, blockedAndPending };
    for (Host host : {Host::defaultAction, Host::handler, Host::blockedAndPending}) {
        SCOPED_TRACE(static_cast<int>(host));
        struct sigaction previous{};
        struct sigaction action{};
        action.sa_handler = host == Host::handler ? +[](int) { ++sigpipeHandled; } : SIG_DFL;
        sigemptyset(&action.sa_mask);
        ASSERT_EQ(::sigaction(SIGPIPE, &action, &previous), 0);
        sigset_t pipeOnly, oldMask;
        sigemptyset(&pipeOnly);
        sigaddset(&pipeOnly, SIGPIPE);
        if (host == Host::blockedAndPending) {
            // Blocking has to come before raising; the other way round the default action would
            // kill the test process.
            ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &pipeOnly, &oldMask), 0);
            ASSERT_EQ(::pthread_kill(::pthread_self(), SIGPIPE), 0);
        }
        sigpipeHandled = 0;

        // head takes 4096 bytes and leaves; the 4 MiB written below cannot fit in the pipe, so the
        // write is bound to meet the closed end.
        Subprocess reader(shell("head -c 4096 >/dev/null; echo gone >&2; exit 3"));
        try {
            reader.write(pattern(4 * 1024 * 1024));
            ADD_FAILURE() << "write succeeded";
        } catch (const PosixError& e) {
            EXPECT_EQ(e.symbol(), "EPIPE");
        }
        EXPECT_EQ(reader.wait().code, 3);
        // Unlike write, run does not throw when the child leaves input unread: the exit code and
        // the error output still come back.
        auto whole = run(shell("head -c 4096 >/dev/null; echo gone >&2; exit 4"), pattern(4 * 1024 * 1024));
        EXPECT_EQ(whole.status.code, 4);
        EXPECT_EQ(whole.standardError, "gone\n");
        EXPECT_EQ(sigpipeHandled, 0);

        if (host == Host::blockedAndPending) {
            sigset_t pending;
            sigpending(&pending);
            EXPECT_TRUE(sigismember(&pending, SIGPIPE)) << "the host's own pending SIGPIPE was consumed";
            timespec none{};
            // Takes the pending signal off without waiting, since the zero timeout returns at once
            // when none is left. Were it still pending when the mask is restored below, it would
            // be delivered and end the process.
            while (sigtimedwait(&pipeOnly, nullptr, &none) == SIGPIPE) {
            }
            ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, &oldMask, nullptr), 0);
        }
        ASSERT_EQ(::sigaction(SIGPIPE, &previous, nullptr), 0);
    }
}

TEST(Subprocess, ChildrenGetDefaultSigpipe) {
    // With SIGPIPE ignored in the child, `yes` would complain about the
    // broken pipe instead of dying quietly.
    auto result = run(shell("yes | head -n 1"));
    EXPECT_EQ(result.standardOutput, "y\n");
    EXPECT_EQ(result.standardError, "");
}

TEST(Subprocess, DiscardedStreams) {
    Options options = shell("cat; echo out; echo err >&2");
    // With discarded input cat meets the end at once, so only "out" is printed. Reading the
    // discarded error stream gives an empty string, whereas writing to the discarded input throws.
    options.standardInput = Redirect::discard;
    options.standardError = Redirect::discard;
    Subprocess child(options);
    EXPECT_EQ(child.readAll(), "out\n");
    EXPECT_EQ(child.readAll(Stream::standardError), "");
    EXPECT_THROW(child.write("x"), PosixError);
    EXPECT_TRUE(child.wait().success());
}

} // namespace
} // namespace tomelet::process
