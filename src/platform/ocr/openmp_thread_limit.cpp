#include "platform/ocr/openmp_thread_limit.h"

#include "platform/core/text.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

#include <unistd.h>

namespace tomelet::ocr {

namespace {

// Carries the user's own OMP_THREAD_LIMIT across the re-exec: "-" when it was
// not set, "=" and the value when it was.
constexpr const char* kUserThreadLimit = "TOMELET_USER_OMP_THREAD_LIMIT";

// What the OpenMP runtime accepts as a thread limit: a positive decimal
// number, blanks around it allowed.
bool isThreadLimit(std::string_view value) {
    const std::string number = text::trimmed(value);
    if (number.empty() || number.size() > 9) return false;
    if (!std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    return std::stol(number) > 0;
}

void restoreUserThreadLimit(std::string_view saved) {
    if (saved.starts_with('=')) {
        ::setenv("OMP_THREAD_LIMIT", std::string(saved.substr(1)).c_str(), 1);
    } else {
        ::unsetenv("OMP_THREAD_LIMIT");
    }
    ::unsetenv(kUserThreadLimit);
}

// Execs `program` under a limit of 1 with the user's value saved; puts the
// environment back when the exec fails.
void execLimited(const char* program, char** argv, const char* current) {
    const std::string saved = current ? "=" + std::string(current) : "-";
    ::setenv(kUserThreadLimit, saved.c_str(), 1);
    ::setenv("OMP_THREAD_LIMIT", "1", 1);
    ::execv(program, argv);
    const int error = errno;
    restoreUserThreadLimit(saved);
    errno = error;
}

} // namespace

void ensureSingleThreadedOpenMP(char** argv) {
    if (const char* saved = std::getenv(kUserThreadLimit)) {
        // The fresh copy: the runtime has read the limit at load time.
        restoreUserThreadLimit(std::string(saved));
        return;
    }
    const char* current = std::getenv("OMP_THREAD_LIMIT");
    if (current && isThreadLimit(current)) return;
    // A failed re-exec carries on: recognition still works, only slower in parallel.
    execLimited("/proc/self/exe", argv, current);
}

void execWithSingleThreadedOpenMP(const char* program, char** argv) {
    const char* current = std::getenv("OMP_THREAD_LIMIT");
    if (current && isThreadLimit(current)) {
        ::execv(program, argv);
        return;
    }
    execLimited(program, argv, current);
}

} // namespace tomelet::ocr
