// Prints "start" each time it starts, then, once past the OpenMP set-up,
// "limit=<the OpenMP runtime's thread limit>", "self=<OMP_THREAD_LIMIT>" and
// "child=<OMP_THREAD_LIMIT as a child process sees it>" ("unset" for none).
#include "platform/ocr/openmp_thread_limit.h"
#include "platform/ocr/text_recognizer.h"
#include "platform/process/subprocess.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// A program with the recognizer in it, so its OpenMP runtime is loaded at
// start as in the application.
auto* volatile gRecognizer = &tomelet::ocr::TextRecognizer::lineCharacters;

int main(int, char** argv) {
    if (!gRecognizer) return 4;
    // Unbuffered, so a start that is replaced by exec still shows.
    static constexpr char kStart[] = "start\n";
    if (::write(STDOUT_FILENO, kStart, sizeof kStart - 1) < 0) return 2;
    tomelet::ocr::ensureSingleThreadedOpenMP(argv);

    // The runtime is loaded with the recognition library; ask it directly.
    using ThreadLimit = int (*)();
    auto threadLimit = reinterpret_cast<ThreadLimit>(::dlsym(RTLD_DEFAULT, "omp_get_thread_limit"));
    if (!threadLimit) return 3;
    const char* self = std::getenv("OMP_THREAD_LIMIT");

    tomelet::process::Options options;
    options.arguments = {"/bin/sh", "-c", "echo \"${OMP_THREAD_LIMIT-unset}\""};
    options.standardInput = tomelet::process::Redirect::discard;
    const auto child = tomelet::process::run(options, {}, {}, std::chrono::seconds(10));
    std::string seen = child.standardOutput;
    while (!seen.empty() && seen.back() == '\n') seen.pop_back();

    std::printf("limit=%d\nself=%s\nchild=%s\n", threadLimit(), self ? self : "unset", seen.c_str());
    return 0;
}
