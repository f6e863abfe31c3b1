/*
 * Keeps one receiver for the process behind a mutex and gives Leptonica a plain function that
 * trims each message and passes it on.
 */
#include "platform/ocr/library_messages.h"

#include <leptonica/allheaders.h>

#include <mutex>

namespace tomelet::ocr {

namespace {

std::mutex sinkMutex;
std::function<void(const std::string&)>& sink() {
    static auto* kept = new std::function<void(const std::string&)>();
    return *kept;
}

void leptonicaMessage(const char* text) {
    std::string line = text ? text : "";
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.empty()) return;
    std::function<void(const std::string&)> to;
    {
        std::lock_guard lock(sinkMutex);
        // Copied so that the receiver runs without the lock and may itself change the route
        // without deadlocking.
        to = sink();
    }
    if (to) to(line);
}

} // namespace

void routeLeptonicaMessages(std::function<void(const std::string&)> to) {
    {
        std::lock_guard lock(sinkMutex);
        sink() = std::move(to);
    }
    leptSetStderrHandler(&leptonicaMessage);
}

} // namespace tomelet::ocr
