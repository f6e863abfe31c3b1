// The JSON-lines channel to one running Codex app-server child: the process,
// the thread that writes queued lines and reads incoming ones, and the callers
// waiting for a response by request id. The protocol on top (handshake,
// turns, accounts) belongs to CodexAppServer.
#pragma once

#include "llm/codex_messages.h"
#include "model/json_codec.h"
#include "model/json_value.h"
#include "platform/core/clock.h"
#include "platform/process/subprocess.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

namespace tomelet::llm {

// One caller waiting for a result that another thread delivers; the first
// delivery (value or error) wins and later ones find nothing to do.
class Waiter {
public:
    enum class Outcome { done, timedOut, stopped };

    bool resolve(JSONValue value);
    bool fail(std::exception_ptr error);
    Outcome wait(std::stop_token stop, std::chrono::steady_clock::time_point deadline);
    // The value, or the error rethrown.
    JSONValue get();

private:
    std::mutex mutex_;
    std::condition_variable_any cv_;
    bool done_ = false;
    JSONValue value_;
    std::exception_ptr error_;
};

// Lines nested deeper than the JSON layer reads are dropped unread, before
// any parsing. The app-server's own messages stay far below it.
inline constexpr int kMaxCodexLineNesting = json::kMaxNestingDepth;

// Whether the arrays and objects of a JSON text nest deeper than `limit`;
// brackets inside strings don't count. One pass, no allocation.
bool jsonNestsDeeperThan(std::string_view text, int limit);

// Thread-safe. Lines are written whole and in the order they were handed over,
// by the reader thread, which also reads; a child that stops reading fails
// the write (never the process) and its exit fails every waiting caller.
class CodexLineChannel {
public:
    struct Handlers {
        // A decoded line that answers no waiting request (a notification or
        // a request of the server's); on the reader thread.
        std::function<void(const RPCIncoming&)> message;
        // Once the child has exited, just before every waiting request fails
        // with processExited(status); on the reader thread, which still uses
        // the channel afterwards (so keep it alive). Not called after close().
        std::function<void(CodexLineChannel&, int status)> exited;
    };

    // Starts the child and its reader; throws what starting the child throws.
    CodexLineChannel(process::Options options, Handlers handlers);
    // Ends a child still running and joins the reader (a reader that ends its
    // own channel is left to finish on its own).
    ~CodexLineChannel();
    CodexLineChannel(const CodexLineChannel&) = delete;
    CodexLineChannel& operator=(const CodexLineChannel&) = delete;

    // Writes {"id", "method", "params"} and waits for the response: its
    // result, or rpc / malformedResponse / processExited / requestTimedOut
    // (after `timeout`), a write error, or cancellation when `stop` fires.
    JSONValue request(std::int64_t id, const std::string& method, const JSONValue& params, std::stop_token stop,
                      Duration timeout);
    // Writes {"method", "params"} and returns once it is written.
    void notify(const std::string& method, const JSONValue& params);
    // Ends the child; everything waiting fails with `error` and nothing more
    // is delivered to the handlers.
    void close(std::exception_ptr error);

    // The reader is past its last wait: destruction won't block.
    bool finished() const;
    int pid() const { return process_->pid(); }

private:
    struct Outgoing {
        std::string line;
        std::optional<std::int64_t> requestID;
        std::shared_ptr<std::promise<void>> written;
    };

    void readLoop();
    void writeQueued();
    void handleLine(const std::string& line);
    bool enqueue(Outgoing outgoing);
    void failPending(std::int64_t id, std::exception_ptr error);
    void failAllPending(std::exception_ptr error);

    Handlers handlers_;
    std::unique_ptr<process::Subprocess> process_;
    mutable std::mutex mutex_;
    std::deque<Outgoing> queue_;
    std::stop_source wake_;
    std::map<std::int64_t, std::shared_ptr<Waiter>> pending_;
    bool ended_ = false;     // no more lines go out
    bool closed_ = false;    // close() was called
    bool finished_ = false;  // the reader is done
    std::jthread reader_;
};

} // namespace tomelet::llm
