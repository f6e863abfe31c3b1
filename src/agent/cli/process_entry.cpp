#include "agent/cli/agent_cli.h"

#include "platform/core/main_actor.h"
#include "platform/core/worker_pool.h"
#include "platform/process/subprocess.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <malloc.h>
#include <pthread.h>

namespace tomelet::TomeletAgentCLI {

namespace {

sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

// Waits for SIGINT or SIGTERM (blocked in every thread) and turns the first
// into a stop request; a second one ends the process the default way, for a
// command that doesn't come to a stop.
void watchSignals(std::stop_token own, std::stop_source command) {
    sigset_t set = stopSignals();
    bool requested = false;
    while (!own.stop_requested()) {
        timespec timeout{0, 100'000'000};
        int signal = sigtimedwait(&set, nullptr, &timeout);
        if (own.stop_requested()) break;  // the wake-up at the end of the run
        if (signal != SIGINT && signal != SIGTERM) continue;
        if (!requested) {
            requested = true;
            command.request_stop();
            continue;
        }
        std::signal(signal, SIG_DFL);
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        std::raise(signal);
    }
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
    // Blocked before any thread starts, so every thread inherits the mask and
    // only the watcher receives the signals.
    sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    std::vector<std::string> arguments;
    for (int i = agentFlagIndex + 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    std::string programArgument = argc > 0 && argv[0] ? argv[0] : "";

    RunLoopMainActor actor;
    MainActor::setShared(&actor);
    std::stop_source commandStop;
    int exitCode = 1;
    // One wait for the background work, however it is split below.
    auto backgroundWorkDeadline = std::chrono::steady_clock::now() + kDetachedWorkExitBound;
    {
        auto watcher = spawnThread([commandStop](std::stop_token own) { watchSignals(own, commandStop); });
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
        exitCode = actor.run();
        // Wake the watcher at once rather than at its next timeout.
        watcher.request_stop();
        pthread_kill(watcher.native_handle(), SIGTERM);
    }
    // Nothing detached may outlive the main actor, nor the statics and
    // libraries that go once main returns.
    finishDetachedWorkBeforeExit(exitCode, std::max(backgroundWorkDeadline - std::chrono::steady_clock::now(),
                                                    std::chrono::steady_clock::duration::zero()));
    MainActor::setShared(nullptr);
    return exitCode;
}

} // namespace tomelet::TomeletAgentCLI
