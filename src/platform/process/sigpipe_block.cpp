#include "platform/process/sigpipe_block.h"

#include <pthread.h>

#include <cerrno>
#include <csignal>
#include <ctime>

namespace tomelet::process {

namespace {

sigset_t sigpipeOnly() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    return set;
}

} // namespace

SigpipeBlock::SigpipeBlock() {
    const sigset_t pipe = sigpipeOnly();
    sigset_t pending;
    sigemptyset(&pending);
    if (sigpending(&pending) == 0) wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    sigset_t old;
    sigemptyset(&old);
    pthread_sigmask(SIG_BLOCK, &pipe, &old);
    wasBlocked_ = sigismember(&old, SIGPIPE) == 1;
}

SigpipeBlock::~SigpipeBlock() {
    const sigset_t pipe = sigpipeOnly();
    if (!wasPending_) {
        // A thread-directed SIGPIPE from our write waits here; take it so it
        // isn't delivered when the mask is restored.
        const timespec none{};
        for (;;) {
            int taken = sigtimedwait(&pipe, nullptr, &none);
            if (taken == SIGPIPE) continue;
            if (taken < 0 && errno == EINTR) continue;
            break;
        }
    }
    if (!wasBlocked_) pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
}

} // namespace tomelet::process
