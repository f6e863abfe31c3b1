// Logs lines to the system log and returns from main at once, as the command
// line does after a failure: tomelet-test-platform-log-writer <file> <count> <daemon>
// The lines go to <file> instead of the system log, through a stand-in log
// daemon that is slow ("slow": a few milliseconds a line) or never answers
// ("stalled").
#include "platform/log/platform_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: tomelet-test-platform-log-writer <file> <count> slow|stalled\n";
        return 2;
    }
    // A hang at exit ends in SIGALRM instead of holding up the test forever.
    ::alarm(60);
    const std::string file = argv[1];
    const long count = std::atol(argv[2]);
    const bool stalled = std::string(argv[3]) == "stalled";
    tomelet::platformlog::setDeliveryForTesting([file, stalled](int, const std::string& line) {
        if (stalled) {
            std::mutex mutex;
            std::condition_variable never;
            std::unique_lock lock(mutex);
            never.wait(lock, [] { return false; });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        const std::string text = line + "\n";
        (void)::write(fd, text.data(), text.size());
        ::close(fd);
    });
    tomelet::platformlog::Logger logger("cli");
    for (long i = 0; i < count; ++i) logger.log(tomelet::platformlog::LogType::error, "failure " + std::to_string(i));
    return 0;
}
