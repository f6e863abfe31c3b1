// How the development servers end on SIGTERM and SIGINT.
//
// A handler installed with signal() runs on whichever thread the kernel
// picks. Under the thread sanitizer that thread may be one of the HTTP pool's
// workers parked in pthread_cond_wait, where the runtime defers the handler
// until the thread wakes, which an idle pool never does: the server then
// outlives the SIGTERM it was sent and the test waiting for it waits until
// its own timeout. Taking the signals synchronously on a thread of our own
// ends the server however its other threads wait.
#pragma once

#include <csignal>
#include <cstdio>
#include <thread>

#include <pthread.h>
#include <unistd.h>

namespace devserver {

// Call first in main, before any thread is started: the threads started
// later inherit the blocked mask, so only the waiting thread takes the
// signals. Ends the process with status 0, as the handler did: every answered
// request is already committed, so stopping needs no clean-up.
inline void exitOnStopSignals() {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    if (pthread_sigmask(SIG_BLOCK, &stop, nullptr) != 0) {
        std::perror("pthread_sigmask");
        _exit(1);
    }
    // A plain thread: these test peers share no code with the application,
    // so they have no task context and no spawn helpers to go through.
    std::thread([stop] {
        int signal = 0;
        while (sigwait(&stop, &signal) != 0) {
        }
        _exit(0);
    }).detach();
}

} // namespace devserver
