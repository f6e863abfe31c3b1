// tomelet-test-crasher <folder> <how> [anything]: installs the crash handler
// for <folder> with version "9.8.7" and crashes: "segv" (null write), "abort",
// "fpe" (raised), "terminate" (an uncaught exception whose what() is the
// third argument), "overflow" (unbounded recursion on the installing thread)
// or "thread-segv" (a fault on a second thread). Further arguments and the
// environment are there only to show they never reach the record.
#include "platform/core/worker_pool.h"
#include "platform/crash/crash_handler.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

// In a build under AddressSanitizer the faults this program makes on purpose
// go to the crash handler under test, not to the sanitizer's own handlers.
extern "C" const char* __asan_default_options() {
    return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_abort=0:allow_user_segv_handler=1";
}

namespace {

[[gnu::noinline]] int recurse(int depth) {
    if (depth < 0) return 0;
    volatile char pad[1024];
    pad[0] = static_cast<char>(depth);
    return recurse(depth + 1) + pad[0];
}

// The null write must reach the processor (and so the crash handler), not be
// caught first by the undefined-behaviour checks of a sanitizer build.
[[gnu::noinline, gnu::no_sanitize_undefined]] void writeThroughNull() {
    volatile int* volatile nowhere = nullptr;  // volatile: the write may not be dropped
    *nowhere = 42;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 64;
    tomelet::crash::installCrashHandler(argv[1], "9.8.7");
    std::string_view how = argv[2];
    if (how == "segv") writeThroughNull();
    if (how == "abort") std::abort();
    if (how == "fpe") ::raise(SIGFPE);
    if (how == "terminate") throw std::runtime_error(argc > 3 ? argv[3] : "no reason");
    if (how == "overflow") return recurse(0);
    if (how == "thread-segv") {
        auto worker = tomelet::spawnThread([](std::stop_token) { writeThroughNull(); });
        worker.join();
    }
    std::puts("did not crash");
    return 0;
}
