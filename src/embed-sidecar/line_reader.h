// Request lines from a file descriptor, read ahead on a thread of their own
// so the input pipe keeps draining while a response waits on a full output
// pipe (a peer that writes all its requests before reading would otherwise
// block both processes forever).
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tomelet::embed {

// Splits bytes into lines: a line ends at a line feed, which is dropped with
// a carriage return just before it; invalid UTF-8 becomes U+FFFD; a last
// line without a line feed still counts.
class LineSplitter {
public:
    // Appends bytes; complete lines are moved to `out`.
    void feed(std::string_view bytes, std::deque<std::string>& out);
    // The unterminated rest, if any.
    std::optional<std::string> finish();

private:
    std::string pending_;
};

// Reads `fd` to its end on a background thread, keeping every line until it
// is taken. Not thread-safe for more than one consumer.
class LineReader {
public:
    explicit LineReader(int fd);
    // Stops the reading thread even while it waits for input.
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // The next line; none at end of input. Throws the read error, if the
    // input failed, once the lines before it are taken.
    std::optional<std::string> next();

private:
    void run(std::stop_token stop);

    int fd_;
    int wake_[2] = {-1, -1};
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::string> lines_;
    bool ended_ = false;
    int readErrno_ = 0;
    std::jthread thread_;
};

} // namespace tomelet::embed
