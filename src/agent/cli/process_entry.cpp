#include "agent/cli/agent_cli.h"

#include "platform/core/main_actor.h"
#include "platform/core/worker_pool.h"
#include "platform/process/subprocess.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <malloc.h>
#include <pthread.h>

namespace tomelet::TomeletAgentCLI {

namespace {

RunLoopMainActor* signalledActor = nullptr;
std::atomic<int> stopSignalsSeen{0};

// SIGINT and SIGTERM: the first becomes a stop request, made by the main
// actor once the handler has woken it; a second ends the process the default
// way, for a command that doesn't come to a stop or whose main actor is busy.
// Only async-signal-safe calls here.
extern "C" void onStopSignal(int signal) {
    if (stopSignalsSeen.fetch_add(1) == 0) {
        signalledActor->signalFromHandler();
        return;
    }
    const int savedErrno = errno;
    std::signal(signal, SIG_DFL);
    std::raise(signal);  // delivered, and fatal, once this handler returns
    errno = savedErrno;
}

void handleStopSignals(RunLoopMainActor& actor, std::stop_source command) {
    actor.onSignal([command]() mutable { command.request_stop(); });
    signalledActor = &actor;
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

} // namespace

int runProcess(int argc, char** argv, int agentFlagIndex) {
    process::ignoreSigpipe();
    // A command builds a document tree of up to millions of nodes on its own
    // thread. A thread's own malloc arena grows a page at a time, one system
    // call each; the main arena grows by large steps. A command is one
    // process with little parallel allocation, so one arena serves it.
    ::mallopt(M_ARENA_MAX, 1);
    ::mallopt(M_TOP_PAD, 64 << 20);
    std::vector<std::string> arguments;
    for (int i = agentFlagIndex + 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    std::string programArgument = argc > 0 && argv[0] ? argv[0] : "";

    // Never destroyed: the stop signals' handler may reach it until the
    // process has ended.
    RunLoopMainActor& actor = *new RunLoopMainActor;
    MainActor::setShared(&actor);
    std::stop_source commandStop;
    int exitCode = 1;
    // One wait for the background work, however it is split below.
    auto backgroundWorkDeadline = std::chrono::steady_clock::now() + kDetachedWorkExitBound;
    // The main actor's thread alone takes the stop signals: the command and
    // the threads it starts inherit them blocked, so their system calls are
    // never cut short by a handler.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    handleStopSignals(actor, commandStop);
    {
        // The command runs off the main actor; the main actor never waits for
        // it, and steps that need the main actor post to it.
        auto command = spawnThread([&] {
            int code = run(arguments, commandStop.get_token(), programArgument);
            // What the command left running in the background (a cache or
            // an index written aside) may still post to the main actor: it
            // keeps running until that work has ended.
            backgroundWorkDeadline = std::chrono::steady_clock::now() + kDetachedWorkExitBound;
            waitForDetachedWork(kDetachedWorkExitBound);
            actor.quit(code);
        });
        pthread_sigmask(SIG_UNBLOCK, &stopSignals, nullptr);
        exitCode = actor.run();
    }
    // Nothing detached may outlive the main actor, nor the statics and
    // libraries that go once main returns.
    finishDetachedWorkBeforeExit(exitCode, std::max(backgroundWorkDeadline - std::chrono::steady_clock::now(),
                                                    std::chrono::steady_clock::duration::zero()));
    MainActor::setShared(nullptr);
    return exitCode;
}

} // namespace tomelet::TomeletAgentCLI
