// tomelet-dev-backend: serves the backend REST endpoints, the sign-in
// endpoints and signed uploads on loopback, for the tests and `make run`.
#include "backend.h"
#include "stop_signals.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include <unistd.h>

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: tomelet-dev-backend --data FOLDER [--port N] [--enable-control] [--require-sign-in] [--exit-on-stdin-eof]\n"
                 "                           [--resumable-threshold BYTES] [--project-id ID] [--api-key KEY]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    // Waiting for idle keep-alive connections on a stop would only slow the
    // tests down.
    devserver::exitOnStopSignals();
    devbackend::Options options;
    bool exitOnStdinEOF = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        try {
            if (arg == "--data") {
                auto v = next();
                if (!v) return usage();
                options.dataFolder = v;
            } else if (arg == "--port") {
                auto v = next();
                if (!v) return usage();
                options.port = std::stoi(v);
            } else if (arg == "--enable-control") {
                options.enableControl = true;
            } else if (arg == "--exit-on-stdin-eof") {
                exitOnStdinEOF = true;
            } else if (arg == "--require-sign-in") {
                options.requireSignIn = true;
            } else if (arg == "--resumable-threshold") {
                auto v = next();
                if (!v) return usage();
                options.resumableThreshold = std::stoll(v);
            } else if (arg == "--project-id") {
                auto v = next();
                if (!v) return usage();
                options.projectID = v;
            } else if (arg == "--api-key") {
                auto v = next();
                if (!v) return usage();
                options.apiKey = v;
            } else {
                return usage();
            }
        } catch (const std::exception&) {
            return usage();
        }
    }
    if (options.dataFolder.empty() || options.port < 0 || options.port > 65535) return usage();
    std::signal(SIGPIPE, SIG_IGN);
    try {
        devbackend::Backend backend(options);
        int port = backend.bind();
        if (port <= 0) {
            std::fprintf(stderr, "tomelet-dev-backend: cannot listen on %s:%d\n", options.host.c_str(), options.port);
            return 1;
        }
        std::printf("tomelet-dev-backend listening on http://%s:%d\n", options.host.c_str(), port);
        std::fflush(stdout);
        // Tests hold our standard input open; when they end, however abruptly,
        // the pipe closes and the server goes with them.
        // A plain thread: this test peer shares no code with the application,
        // so it has no task context and no spawn helpers to go through.
        std::thread watcher;
        if (exitOnStdinEOF) {
            watcher = std::thread([] {
                char buffer[256];
                while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
                }
                _exit(0);
            });
            watcher.detach();
        }
        backend.serve();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tomelet-dev-backend: %s\n", e.what());
        return 1;
    }
    return 0;
}
