/*
 * Sends JSON lines to the child and matches its answers to the callers waiting for them. A caller
 * puts a line in queue_ and fires wake_, which breaks the reader thread out of its read; that
 * thread writes the queue, then reads on. A response settles the Waiter stored under its id in
 * pending_, and other messages go to a handler. mutex_ guards the queue, map and flags, and is
 * released before a Waiter is settled or a handler runs. When output ends, the reader refuses new
 * lines, collects the exit status and fails whoever still waits.
 */
#include "llm/codex_line_channel.h"

#include "model/codex_app_server_error.h"
#include "model/json_writer.h"
#include "platform/core/error.h"
#include "platform/core/task_context.h"
#include "platform/core/text.h"
#include "platform/core/worker_pool.h"
#include "platform/log/platform_log.h"

namespace tomelet::llm {

namespace {

template <class E>
std::exception_ptr errorPtr(E e) {
    return std::make_exception_ptr(std::move(e));
}

// Compact output is required: the newline ends the message, so a pretty-printed object would
// arrive as several broken lines.
std::string objectLine(const json::Json& object) {
    return json::write(object, {.pretty = false, .escapeSlashes = false}) + "\n";
}

const platformlog::Logger& channelLog() {
    static const platformlog::Logger logger("codex");
    return logger;
}

} // namespace

// ------------------------------------------------------------------ Waiter

bool Waiter::resolve(JSONValue value) {
    {
        std::lock_guard lock(mutex_);
        if (done_) return false;
        value_ = std::move(value);
        done_ = true;
    }
    cv_.notify_all();
    return true;
}

bool Waiter::fail(std::exception_ptr error) {
    {
        std::lock_guard lock(mutex_);
        if (done_) return false;
        error_ = std::move(error);
        done_ = true;
    }
    cv_.notify_all();
    return true;
}

Waiter::Outcome Waiter::wait(std::stop_token stop, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    // A delivered result wins even if the stop or the deadline has come as well. With no result, a
    // requested stop is reported in preference to the timeout.
    if (cv_.wait_until(lock, stop, deadline, [this] { return done_; })) return Outcome::done;
    return stop.stop_requested() ? Outcome::stopped : Outcome::timedOut;
}

JSONValue Waiter::get() {
    std::lock_guard lock(mutex_);
    if (error_) std::rethrow_exception(error_);
    return value_;
}

// Tracks depth outside strings only; the escaped flag keeps \" from ending a string early. With
// limit 1, [[1]] gives true at the second bracket, while ["[["] gives false.
bool jsonNestsDeeperThan(std::string_view text, int limit) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

// ---------------------------------------------------------------- channel

CodexLineChannel::CodexLineChannel(process::Options options, Handlers handlers)
    : handlers_(std::move(handlers)), process_(std::make_unique<process::Subprocess>(std::move(options))) {
    // Started in the constructor's body, once the process and the other members exist, because
    // readLoop() uses them immediately.
    reader_ = spawnThread([this] {
        TaskContext::Scope noContext(nullptr);
        readLoop();
    });
}

CodexLineChannel::~CodexLineChannel() {
    {
        std::lock_guard lock(mutex_);
        // Set before terminate(), so that the reader, when it sees the child end, doesn't call the
        // exited handler of an owner that is going away.
        closed_ = true;
    }
    process_->terminate();
    if (reader_.get_id() == std::this_thread::get_id()) {
        // Only when the owner lets the channel go from its exited handler,
        // which it must not: the reader still fails the waiting requests.
        reader_.detach();
    } else if (reader_.joinable()) {
        reader_.join();
    }
}

bool CodexLineChannel::finished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

bool CodexLineChannel::enqueue(Outgoing outgoing) {
    std::lock_guard lock(mutex_);
    if (ended_ || closed_) return false;
    queue_.push_back(std::move(outgoing));
    // The reader may be blocked waiting for output from the child; without this the line would sit
    // in the queue until the child happened to say something.
    wake_.request_stop();
    return true;
}

JSONValue CodexLineChannel::request(std::int64_t id, const std::string& method, const JSONValue& params,
                                    std::stop_token stop, Duration timeout) {
    auto waiter = std::make_shared<Waiter>();
    auto line = objectLine({{"id", id}, {"method", method}, {"params", params.toJSON()}});
    {
        // Registering the waiter and queueing the line under one lock means the answer can't
        // arrive before its waiter exists. It also means the reader's final failAllPending() finds
        // each request accepted here. The id must not be in use by another pending request, whose
        // entry would be replaced.
        std::lock_guard lock(mutex_);
        if (ended_ || closed_) throw CodexAppServerError::processExited(-1);
        pending_[id] = waiter;
        queue_.push_back({std::move(line), id, nullptr});
        wake_.request_stop();
    }
    // The time spent in the queue counts towards the timeout. Giving up removes only the waiter,
    // so a line not yet sent still goes out.
    auto outcome = waiter->wait(stop, std::chrono::steady_clock::now() + timeout);
    if (outcome == Waiter::Outcome::timedOut) {
        failPending(id, errorPtr(CodexAppServerError::requestTimedOut(method)));
    } else if (outcome == Waiter::Outcome::stopped) {
        failPending(id, errorPtr(CancellationError()));
    }
    return waiter->get();
}

void CodexLineChannel::notify(const std::string& method, const JSONValue& params) {
    auto written = std::make_shared<std::promise<void>>();
    auto future = written->get_future();
    if (!enqueue({objectLine({{"method", method}, {"params", params.toJSON()}}), std::nullopt, written})) {
        throw CodexAppServerError::processExited(-1);
    }
    // The reader thread fulfils this promise, so calling notify() from a handler, which runs on
    // that same thread, would wait forever. A failed write is rethrown here.
    future.get();
}

void CodexLineChannel::close(std::exception_ptr error) {
    {
        std::lock_guard lock(mutex_);
        // New lines are refused from here on, and the reader stops calling handlers once it sees
        // the flag. A notify() still in the queue isn't in pending_; the reader settles its
        // promise.
        closed_ = true;
    }
    process_->terminate();
    failAllPending(std::move(error));
}

void CodexLineChannel::failPending(std::int64_t id, std::exception_ptr error) {
    std::shared_ptr<Waiter> waiter;
    {
        std::lock_guard lock(mutex_);
        auto it = pending_.find(id);
        if (it == pending_.end()) return;
        waiter = std::move(it->second);
        pending_.erase(it);
    }
    waiter->fail(std::move(error));
}

void CodexLineChannel::failAllPending(std::exception_ptr error) {
    std::map<std::int64_t, std::shared_ptr<Waiter>> waiting;
    {
        std::lock_guard lock(mutex_);
        // Taking the whole map first lets the waiters be failed without holding mutex_; the
        // callers then share one exception object.
        waiting.swap(pending_);
    }
    for (auto& [id, waiter] : waiting) waiter->fail(error);
}

void CodexLineChannel::writeQueued() {
    std::deque<Outgoing> out;
    {
        std::lock_guard lock(mutex_);
        out.swap(queue_);
        // A stop source fires only once, so each round needs a fresh one. Replacing it under the
        // lock that empties the queue loses no wake-up: a line added later fires the new source,
        // and the token taken in readLoop() is then already stopped.
        wake_ = std::stop_source();
    }
    for (auto& o : out) {
        try {
            process_->write(o.line);
            if (o.written) o.written->set_value();
        } catch (...) {
            auto e = std::current_exception();
            if (o.written) o.written->set_exception(e);
            // A failed write ends only the request it belongs to; the loop goes on with the
            // remaining lines.
            if (o.requestID) failPending(*o.requestID, e);
        }
    }
}

void CodexLineChannel::readLoop() {
    for (;;) {
        writeQueued();
        std::stop_token woken;
        {
            std::lock_guard lock(mutex_);
            woken = wake_.get_token();
        }
        std::optional<std::string> line;
        try {
            line = process_->readLine(process::Stream::standardOutput, woken);
        } catch (const CancellationError&) {
            continue;  // woken to write
        } catch (...) {
            break;
        }
        if (!line) break;
        handleLine(*line);
    }
    std::deque<Outgoing> left;
    {
        // Setting ended_ and taking the queue in one step leaves no gap: a line is either among
        // those failed below or refused by enqueue(). Requests in it have no promise and are
        // failed through pending_ later.
        std::lock_guard lock(mutex_);
        ended_ = true;
        left.swap(queue_);
    }
    for (auto& o : left) {
        if (o.written) o.written->set_exception(errorPtr(CodexAppServerError::processExited(-1)));
    }
    // Reading may have ended while the child still runs. Closing its input lets a child that waits
    // for more lines finish, before wait() blocks on it.
    process_->closeStdin();
    auto status = process_->wait();
    // A child ended by a signal reports the signal's number, so signal 9 is passed on as 9.
    const int code = status.exited() ? status.code : status.signal;
    bool closed;
    {
        std::lock_guard lock(mutex_);
        closed = closed_;
    }
    // The owner learns of the exit first, so a caller woken by the failure
    // below already finds the child gone and starts a new one.
    if (!closed && handlers_.exited) handlers_.exited(*this, code);
    failAllPending(errorPtr(CodexAppServerError::processExited(code)));
    std::lock_guard lock(mutex_);
    finished_ = true;
}

void CodexLineChannel::handleLine(const std::string& line) {
    if (!text::isValidUTF8(line)) return;
    // Checked before json::parse() sees the line. Only the size is logged, not the content.
    if (jsonNestsDeeperThan(line, kMaxCodexLineNesting)) {
        channelLog().log(platformlog::LogType::error,
                         "dropped an app-server line nested deeper than " + std::to_string(kMaxCodexLineNesting) +
                             " levels (" + std::to_string(line.size()) + " bytes)");
        return;
    }
    RPCIncoming message;
    try {
        message = json::decode<RPCIncoming>(json::parse(line));
    } catch (const Error&) {
        return;
    }
    if (message.id) {
        std::shared_ptr<Waiter> waiter;
        {
            std::lock_guard lock(mutex_);
            auto it = pending_.find(*message.id);
            // An id without a waiter isn't an error: the message may be a request from the server,
            // or a late answer to a call that timed out. Both go on to the message handler.
            if (it != pending_.end()) {
                waiter = std::move(it->second);
                pending_.erase(it);
            }
        }
        if (waiter) {
            // The error is looked at first, so it wins if a result is present too.
            if (message.error) {
                waiter->fail(errorPtr(CodexAppServerError::rpc(message.error->message)));
            } else if (!message.result) {
                waiter->fail(errorPtr(CodexAppServerError::malformedResponse()));
            } else {
                waiter->resolve(*message.result);
            }
            return;
        }
    }
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
    }
    if (handlers_.message) handlers_.message(message);
}

} // namespace tomelet::llm
