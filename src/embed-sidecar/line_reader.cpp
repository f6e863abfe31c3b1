/*
 * Reads a descriptor on a background thread and hands its lines to callers through a blocking
 * queue. The thread polls the input together with a wake pipe, so the destructor can end it while
 * no input arrives. A splitter keeps an unfinished line between reads, and the queue, the end mark
 * and a read error pass to the callers under one mutex.
 */
#include "embed-sidecar/line_reader.h"

#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/core/worker_pool.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace tomelet::embed {

namespace {

// UTF-8 is checked on the whole line, so a character split between two reads stays intact.
std::string finishedLine(std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!text::isValidUTF8(line)) return text::sanitizeUTF8(line);
    return line;
}

} // namespace

void LineSplitter::feed(std::string_view bytes, std::deque<std::string>& out) {
    std::size_t start = 0;
    while (true) {
        auto lf = bytes.find('\n', start);
        if (lf == std::string_view::npos) break;
        pending_.append(bytes.substr(start, lf - start));
        out.push_back(finishedLine(std::move(pending_)));
        // A moved-from string has unspecified content. Feeding "ab\ncd" and then "e\n" yields "ab"
        // and "cde".
        pending_.clear();
        start = lf + 1;
    }
    pending_.append(bytes.substr(start));
}

std::optional<std::string> LineSplitter::finish() {
    // Input that ends in a line feed adds no empty last line.
    if (pending_.empty()) return std::nullopt;
    auto line = finishedLine(std::move(pending_));
    pending_.clear();
    return line;
}

LineReader::LineReader(int fd) : fd_(fd) {
    if (::pipe2(wake_, O_CLOEXEC) != 0) throw PosixError(errno, "pipe");
    thread_ = spawnThread([this](std::stop_token stop) { run(stop); });
}

LineReader::~LineReader() {
    thread_.request_stop();
    char byte = 1;
    // The stop request alone can't wake a thread blocked in poll; this byte does. The pipe is
    // closed only after the join.
    while (::write(wake_[1], &byte, 1) < 0 && errno == EINTR) {}
    if (thread_.joinable()) thread_.join();
    ::close(wake_[0]);
    ::close(wake_[1]);
}

std::optional<std::string> LineReader::next() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return !lines_.empty() || ended_; });
    if (!lines_.empty()) {
        auto line = std::move(lines_.front());
        lines_.pop_front();
        return line;
    }
    // Queued lines come out before the error, which is thrown once; later calls return nothing.
    if (readErrno_ != 0) {
        int e = readErrno_;
        readErrno_ = 0;
        throw PosixError(e, "read");
    }
    return std::nullopt;
}

void LineReader::run(std::stop_token stop) {
    LineSplitter splitter;
    std::deque<std::string> batch;
    std::string buffer(1 << 16, '\0');
    int failure = 0;
    while (!stop.stop_requested()) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            failure = errno;
            break;
        }
        // Checked before the input, so a shutdown doesn't wait for data to run out.
        if (fds[1].revents != 0) break;
        auto n = ::read(fd_, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            failure = errno;
            break;
        }
        if (n == 0) {
            if (auto rest = splitter.finish()) batch.push_back(std::move(*rest));
            break;
        }
        splitter.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)), batch);
        if (!batch.empty()) {
            std::lock_guard lock(mutex_);
            for (auto& line : batch) lines_.push_back(std::move(line));
            batch.clear();
            cv_.notify_one();
        }
    }
    // An unfinished line is handed over only at end of input, not after a stop or an error.
    std::lock_guard lock(mutex_);
    for (auto& line : batch) lines_.push_back(std::move(line));
    ended_ = true;
    readErrno_ = failure;
    cv_.notify_one();
}

} // namespace tomelet::embed
