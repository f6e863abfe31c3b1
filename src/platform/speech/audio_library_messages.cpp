/*
 * Installs a process-wide ALSA error handler that formats each message into one string and passes
 * it to a replaceable sink.
 */
#include "platform/speech/audio_library_messages.h"

#include <alsa/asoundlib.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace tomelet::speech {

namespace {

std::mutex sinkMutex;
std::function<void(const std::string&)>& sink() {
    // Never destroyed, so a message arriving during program exit still finds a valid function
    // object.
    static auto* kept = new std::function<void(const std::string&)>();
    return *kept;
}

void alsaMessage(const char* file, int line, const char* function, int error, const char* format, ...) {
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    // Longer text is cut to 1023 characters plus the terminator.
    std::vsnprintf(text, sizeof text, format ? format : "", arguments);
    va_end(arguments);
    std::string message = std::string(file ? file : "?") + ":" + std::to_string(line) + ":(" +
                          (function ? function : "?") + ") " + text;
    if (error != 0) message += std::string(": ") + snd_strerror(error);
    std::function<void(const std::string&)> to;
    {
        std::lock_guard lock(sinkMutex);
        // Copied under the lock but called outside it, so the sink may itself call
        // routeAudioLibraryMessages without deadlocking.
        to = sink();
    }
    if (to) to(message);
}

} // namespace

void routeAudioLibraryMessages(std::function<void(const std::string&)> to) {
    {
        std::lock_guard lock(sinkMutex);
        sink() = std::move(to);
    }
    // Installed after the sink is set, so the first message already reaches it.
    snd_lib_error_set_handler(&alsaMessage);
}

} // namespace tomelet::speech
