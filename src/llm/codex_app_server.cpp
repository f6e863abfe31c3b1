/*
 * Runs structured completions, sign-in and model listing by talking to a Codex child process over
 * a line-based RPC channel. The public methods forward to a shared `Impl`, which launches the
 * child on first need, performs one handshake and then sends numbered requests. Answers to
 * requests come back through the channel, while the result of a turn arrives later as
 * notifications that `handleMessage` files by thread and turn until `runTurn` collects them. One
 * mutex guards that shared state, and it is released before waiting on the child, closing a
 * channel or settling a waiter, because the channel's reader needs the same mutex to deliver
 * messages.
 */
#include "llm/codex_app_server.h"

#include "diagnostics/activity_log.h"
#include "diagnostics/display_file_name.h"
#include "diagnostics/pipeline_run_log.h"
#include "llm/codex_executable.h"
#include "llm/codex_line_channel.h"
#include "llm/codex_provider.h"
#include "model/codex_app_server_error.h"
#include "model/json_writer.h"
#include "platform/core/error.h"
#include "platform/core/info_dictionary.h"
#include "platform/core/localization.h"
#include "platform/core/storage_paths.h"
#include "platform/core/text.h"
#include "platform/core/worker_pool.h"
#include "platform/process/subprocess.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <future>
#include <map>
#include <mutex>

namespace tomelet::llm {

namespace fs = std::filesystem;
using SteadyTime = std::chrono::steady_clock::time_point;

namespace {

// Takes the error by value with its concrete static type; passing a base reference would slice it,
// and a catch for the derived type would no longer match.
template <class E>
std::exception_ptr errorPtr(E e) {
    return std::make_exception_ptr(std::move(e));
}

// Folds "absent" and "wrong kind" into one null result, so a caller that gets a pointer may
// dereference the matching accessor without another check. The pointer refers into `v` and lives
// no longer than it does.
const JSONValue* memberOfKind(const JSONValue& v, const char* key, JSONValue::Kind kind) {
    auto* m = v.member(key);
    return (m && m->kind() == kind) ? m : nullptr;
}

// Searches from the back: {"a", "b", ""} gives "b". An empty result means there was no usable text
// at all.
std::string lastNonEmpty(const std::vector<std::string>& texts) {
    for (auto it = texts.rbegin(); it != texts.rend(); ++it) {
        if (!it->empty()) return *it;
    }
    return {};
}

// Keeps one decimal: 12.34 becomes 123.4, rounds to 123 and ends as 12.3.
double roundedSeconds(double s) { return std::round(s * 10.0) / 10.0; }

// 12.3, 5.0: the shortest form, with one fractional digit for whole numbers.
std::string secondsText(double s) {
    auto t = json::formatNumber(s);
    // A text with an exponent is left alone, since adding ".0" after the exponent would not be a
    // number.
    if (t.find_first_of(".e") == std::string::npos) t += ".0";
    return t;
}

} // namespace

// Must be owned by a `shared_ptr`, because `launch` and `failTurn` call `shared_from_this` to hand
// out weak references. Callbacks and detached work lock those references and do nothing once the
// object is gone.
struct CodexAppServer::Impl : std::enable_shared_from_this<CodexAppServer::Impl> {
    // Keeps both IDs beside the waiter so that `failTurn` can name the turn in its interrupt
    // request without splitting the map key.
    struct TurnWaiter {
        std::shared_ptr<Waiter> waiter;
        std::string threadID;
        std::string turnID;
    };

    Options options;
    // Guards the fields below. Not recursive, so no method that takes it may be called while it is
    // held.
    mutable std::mutex mutex;
    std::shared_ptr<CodexLineChannel> channel;
    // Channels whose child has gone; kept until their reader has finished,
    // then destroyed (joining it) at the next launch or stop.
    std::vector<std::shared_ptr<CodexLineChannel>> retired;
    // Becomes true only after both handshake messages have gone through; cleared whenever the
    // current child ends or is stopped.
    bool initialized = false;
    // Valid only while a handshake is under way, which is how later callers know to join it rather
    // than start another.
    std::shared_future<void> initialization;
    // Not reset on a relaunch, so an ID used with an earlier child is not reused with the next
    // one.
    std::int64_t nextRequestID = 1;
    // Completions that arrived before anyone waited for them, keyed "threadId:turnId", for example
    // "T1:U7". The same key is used in `turnWaiters`, and a turn's completion goes to one map or
    // the other.
    std::map<std::string, JSONValue> completedTurns;
    std::map<std::string, TurnWaiter> turnWaiters;
    // Texts of finished agent messages per thread, in order of arrival; the fallback when the
    // completed turn carries no text itself.
    std::map<std::string, std::vector<std::string>> agentMessages;
    // Holds the latest report per thread, each update replacing the one before.
    std::map<std::string, CodexTokenUsage> tokenUsageByThread;

    explicit Impl(Options o) : options(std::move(o)) {}

    TomeletActivityLog& activityLog() {
        return options.activityLog ? *options.activityLog : TomeletActivityLog::shared();
    }

    // ------------------------------------------------------------ launching

    void launch() {
        // Without waiting: channels whose reader is still running stay in the list for a later
        // pass.
        reapRetired(false);
        fs::path executable;
        // An explicit override wins over discovery, and with neither there is nothing to start, so
        // the launch fails before any state changes.
        if (options.executableOverride) {
            executable = *options.executableOverride;
        } else if (auto found = CodexExecutable::current()) {
            executable = found->url;
        } else {
            throw CodexAppServerError::executableNotFound();
        }
        auto environment = options.environment.all();
        auto userHome = codexUserHomeDirectory(options.environment, storage::homeDirectory(options.environment));
        auto appSupport = options.applicationSupport ? *options.applicationSupport
                                                     : storage::applicationSupportDirectory(options.environment);
        // Replaces any inherited CODEX_HOME, so the child works in the prepared directory and not
        // in the one the surrounding environment names.
        environment["CODEX_HOME"] = prepareCodexHome(userHome, appSupport).string();

        process::Options spawn;
        spawn.arguments = {executable.string(), "app-server"};
        spawn.environment = std::move(environment);
        spawn.standardInput = process::Redirect::pipe;
        spawn.standardOutput = process::Redirect::pipe;
        // Its diagnostics are not ours to show; discarding them also keeps the
        // child from blocking on a full pipe.
        spawn.standardError = process::Redirect::discard;

        // The handlers are stored in a channel that this object owns. A strong reference here
        // would form a cycle and keep both alive forever.
        std::weak_ptr<Impl> weak = shared_from_this();
        CodexLineChannel::Handlers handlers;
        handlers.message = [weak](const RPCIncoming& message) {
            if (auto impl = weak.lock()) impl->handleMessage(message);
        };
        handlers.exited = [weak](CodexLineChannel& ended, int status) {
            if (auto impl = weak.lock()) impl->handleTermination(ended, status);
        };
        auto started = std::make_shared<CodexLineChannel>(std::move(spawn), std::move(handlers));
        // The child is started before the lock is taken. If construction throws, `channel` is
        // untouched and the next caller can try again.
        std::lock_guard lock(mutex);
        channel = std::move(started);
    }

    // Destroys the retired channels whose reader has finished, or all of
    // them (waiting for their readers) when `all`.
    void reapRetired(bool all) {
        std::vector<std::shared_ptr<CodexLineChannel>> done;
        {
            std::lock_guard lock(mutex);
            // Channels to keep move to the front and those to destroy to the back. With `all` the
            // predicate is false for each element, so the whole list goes.
            auto keep = std::partition(retired.begin(), retired.end(),
                                       [all](const auto& ch) { return !all && !ch->finished(); });
            done.assign(std::make_move_iterator(keep), std::make_move_iterator(retired.end()));
            retired.erase(keep, retired.end());
        }
        done.clear();  // joins, outside the lock: a reader may be waiting for it
    }

    // ----------------------------------------------------------- handshake

    void ensureInitialized(std::stop_token stop) {
        // The first caller becomes the owner and runs the handshake; callers that arrive meanwhile
        // wait on the same future and receive the same success or exception. The decision is made
        // under one lock, so two callers cannot both become owner of the same attempt.
        std::shared_future<void> future;
        std::promise<void> promise;
        bool owner = false;
        {
            std::lock_guard lock(mutex);
            if (initialized) return;
            if (initialization.valid()) {
                future = initialization;
            } else {
                future = promise.get_future().share();
                initialization = future;
                owner = true;
            }
        }
        // Runs without the lock, since the handshake itself locks the mutex and waits for the
        // child's answer.
        if (owner) {
            try {
                initializeSession(stop);
                promise.set_value();
            } catch (...) {
                promise.set_exception(std::current_exception());
            }
            // Clearing the future comes after the result is published. On success `initialized` is
            // already true by now, so a newcomer finds either the flag or the future; after a
            // failure the cleared future lets the next call try again.
            std::lock_guard lock(mutex);
            initialization = {};
        }
        future.get();
    }

    // Sends its messages through `request` and `notify` directly. Calling `ensureInitialized` from
    // here would wait on the very future this call has to fulfil.
    void initializeSession(std::stop_token stop) {
        bool running;
        {
            std::lock_guard lock(mutex);
            running = channel != nullptr;
        }
        if (!running) launch();
        auto version = InfoDictionary::shared()->string("CFBundleShortVersionString").value_or("0.1.0");
        JSONValue::Object clientInfo{{"name", "tomelet"}, {"title", "Tomelet"}, {"version", version}};
        try {
            request("initialize", JSONValue(JSONValue::Object{{"clientInfo", JSONValue(clientInfo)}}), stop);
            notify("initialized", JSONValue(JSONValue::Object{}));
        } catch (...) {
            // A child that failed its handshake is in an unknown state: end it
            // so the next caller starts a clean one.
            std::shared_ptr<CodexLineChannel> failed;
            {
                std::lock_guard lock(mutex);
                // Detaching the channel under the lock makes `handleTermination` ignore this
                // child's exit, and parking it in `retired` keeps it alive until its reader is
                // done. Closing follows outside the lock.
                failed = std::move(channel);
                channel = nullptr;
                if (failed) retired.push_back(failed);
            }
            if (failed) failed->close(errorPtr(CodexAppServerError::processExited(0)));
            throw;
        }
        // Set last, so that no caller skips the handshake before the "initialized" notification
        // has been sent.
        std::lock_guard lock(mutex);
        initialized = true;
    }

    // ------------------------------------------------------------- channel

    std::shared_ptr<CodexLineChannel> currentChannel() {
        // Returns a shared reference, so the channel outlives the call even if `stop` detaches it
        // in the meantime.
        std::lock_guard lock(mutex);
        if (!channel) throw CodexAppServerError::processExited(-1);
        return channel;
    }

    // Does not start a child or shake hands; callers run `ensureInitialized` first, and without a
    // channel this throws at once. Channel and ID are taken under one lock, then the lock is
    // dropped for the blocking wait, during which notifications must still get through.
    JSONValue request(const std::string& method, const JSONValue& params, std::stop_token stop) {
        std::shared_ptr<CodexLineChannel> ch;
        std::int64_t id;
        {
            std::lock_guard lock(mutex);
            if (!channel) throw CodexAppServerError::processExited(-1);
            ch = channel;
            id = nextRequestID++;
        }
        return ch->request(id, method, params, stop, options.requestTimeout);
    }

    void notify(const std::string& method, const JSONValue& params) { currentChannel()->notify(method, params); }

    // A line that answers no request: the notifications that carry turns.
    void handleMessage(const RPCIncoming& message) {
        // Messages without a method or an object as parameters are dropped, as are methods that no
        // branch below handles.
        if (!message.method || !message.params || !message.params->object()) return;
        std::shared_ptr<Waiter> resolveWaiter;
        JSONValue resolveValue;
        {
            std::lock_guard lock(mutex);
            const auto& params = *message.params;
            auto* threadID = memberOfKind(params, "threadId", JSONValue::Kind::string);
            if (*message.method == "turn/completed") {
                auto* turn = memberOfKind(params, "turn", JSONValue::Kind::object);
                auto* turnID = turn ? memberOfKind(*turn, "id", JSONValue::Kind::string) : nullptr;
                if (!threadID || !turnID) return;
                auto key = *threadID->string() + ":" + *turnID->string();
                auto it = turnWaiters.find(key);
                // Whoever removes the entry from `turnWaiters` settles the waiter. Erasing under
                // the lock keeps a timeout or a termination from settling the same one again.
                if (it != turnWaiters.end()) {
                    resolveWaiter = it->second.waiter;
                    resolveValue = params;
                    turnWaiters.erase(it);
                } else {
                    // A quick turn can finish before its caller has reached `waitForTurn`; the
                    // result is kept here so it is not lost.
                    completedTurns[key] = params;
                }
            } else if (*message.method == "thread/tokenUsage/updated") {
                auto* usageValue = params.member("tokenUsage");
                if (!threadID || !usageValue) return;
                if (auto usage = CodexTokenUsage::fromThreadTokenUsage(*usageValue)) {
                    tokenUsageByThread[*threadID->string()] = *usage;
                }
            } else if (*message.method == "item/completed") {
                auto* item = memberOfKind(params, "item", JSONValue::Kind::object);
                if (!threadID || !item) return;
                auto* type = memberOfKind(*item, "type", JSONValue::Kind::string);
                auto* text = memberOfKind(*item, "text", JSONValue::Kind::string);
                if (!type || *type->string() != "agentMessage" || !text) return;
                agentMessages[*threadID->string()].push_back(*text->string());
            }
        }
        // Done after the lock is released, so the woken caller can take the mutex straight away.
        if (resolveWaiter) resolveWaiter->resolve(std::move(resolveValue));
    }

    // On the ended channel's reader; its waiting requests have failed already.
    void handleTermination(CodexLineChannel& ended, int status) {
        {
            std::lock_guard lock(mutex);
            if (channel.get() != &ended) return;  // stopped or replaced already
            // Parked, not destroyed: this runs on that channel's own reader, and destroying the
            // channel here would make the thread join itself.
            retired.push_back(std::move(channel));
            channel = nullptr;
            initialized = false;
        }
        failTurnWaiters(errorPtr(CodexAppServerError::processExited(status)));
    }

    // Swapping the whole map out gives this call sole charge of those waiters; they then all fail
    // with the same exception, outside the lock.
    void failTurnWaiters(std::exception_ptr error) {
        std::map<std::string, TurnWaiter> turns;
        {
            std::lock_guard lock(mutex);
            turns.swap(turnWaiters);
        }
        for (auto& [key, t] : turns) t.waiter->fail(error);
    }

    // Ends the child and resets the session, so a later `ensureInitialized` launches a new one.
    // Repeated calls are harmless: with no channel, there is nothing to close and the maps are
    // just emptied again.
    void stop() {
        std::shared_ptr<CodexLineChannel> ch;
        {
            std::lock_guard lock(mutex);
            // Detached before it is closed, so the exit handler no longer recognises the channel
            // and does not report the exit a second time. The copy in `retired` is what the
            // destructor later waits for.
            ch = std::move(channel);
            channel = nullptr;
            if (ch) retired.push_back(ch);
            initialization = {};
            initialized = false;
            completedTurns.clear();
            agentMessages.clear();
            tokenUsageByThread.clear();
        }
        auto stopped = errorPtr(CodexAppServerError::processExited(0));
        if (ch) ch->close(stopped);
        // Turn waiters are not requests of the channel, so closing it does not reach them; they
        // have to be failed here or their callers would sit until the turn timeout.
        failTurnWaiters(stopped);
        reapRetired(false);
    }

    // -------------------------------------------------------------- turns

    JSONValue waitForTurn(const std::string& threadID, const std::string& turnID, std::stop_token stop) {
        // Returns the full parameters of the "turn/completed" notification, or throws on timeout,
        // cancellation or the child's exit.
        auto key = threadID + ":" + turnID;
        auto waiter = std::make_shared<Waiter>();
        {
            std::lock_guard lock(mutex);
            // Looking for an early completion and registering the waiter happen under one lock.
            // Between two separate locks a completion could be stored after the look and then
            // never reach the waiter.
            auto done = completedTurns.find(key);
            if (done != completedTurns.end()) {
                auto value = std::move(done->second);
                completedTurns.erase(done);
                return value;
            }
            turnWaiters[key] = TurnWaiter{waiter, threadID, turnID};
        }
        auto outcome = waiter->wait(stop, std::chrono::steady_clock::now() + options.turnTimeout);
        if (outcome == Waiter::Outcome::timedOut) {
            failTurn(key, errorPtr(CodexAppServerError::turnTimedOut()), true);
        } else if (outcome == Waiter::Outcome::stopped) {
            failTurn(key, errorPtr(CancellationError()), true);
        }
        return waiter->get();
    }

    // Fails one turn on this side and, with `interrupt`, also asks the child to give up working on
    // it.
    void failTurn(const std::string& key, std::exception_ptr error, bool interrupt) {
        TurnWaiter entry;
        {
            std::lock_guard lock(mutex);
            auto it = turnWaiters.find(key);
            // No entry means that a completion or a termination claimed the waiter first. That
            // outcome stands, and no interrupt is sent for a turn that is already over.
            if (it == turnWaiters.end()) return;
            entry = std::move(it->second);
            turnWaiters.erase(it);
        }
        entry.waiter->fail(std::move(error));
        if (!interrupt) return;
        std::weak_ptr<Impl> weak = shared_from_this();
        // Detached so that a cancelled or timed-out caller returns without waiting for the child's
        // reply. The request gets an empty stop token, as the caller's may already be triggered,
        // and a failure is ignored because the caller has its error.
        spawnDetached([weak, thread = entry.threadID, turn = entry.turnID] {
            auto impl = weak.lock();
            if (!impl) return;
            try {
                impl->request("turn/interrupt",
                              JSONValue(JSONValue::Object{{"threadId", thread}, {"turnId", turn}}), {});
            } catch (...) {
            }
        });
    }

    // Swallows request errors because `runTurn` also calls it while handling an exception, which
    // must reach the caller unchanged. The empty stop token lets the request go out even after a
    // cancellation.
    void unsubscribe(const std::string& threadID) {
        try {
            request("thread/unsubscribe", JSONValue(JSONValue::Object{{"threadId", threadID}}), {});
        } catch (...) {
        }
        // Cleared after the request, so notifications that came in while it was running are
        // removed too, and also when the child can no longer be reached.
        std::lock_guard lock(mutex);
        agentMessages.erase(threadID);
        tokenUsageByThread.erase(threadID);
        // The colon is part of the prefix: for thread "T1" this drops "T1:U7" but keeps "T12:U7".
        std::erase_if(completedTurns, [&](const auto& e) { return e.first.rfind(threadID + ":", 0) == 0; });
    }

    // Hands the texts over and forgets them, so a second call returns just what arrived since the
    // first.
    std::vector<std::string> takeAgentMessages(const std::string& threadID) {
        std::lock_guard lock(mutex);
        auto it = agentMessages.find(threadID);
        if (it == agentMessages.end()) return {};
        auto texts = std::move(it->second);
        agentMessages.erase(it);
        return texts;
    }

    // Removes the report as it returns it; nothing means that no usable report has arrived since
    // the last call.
    std::optional<CodexTokenUsage> takeUsage(const std::string& threadID) {
        std::lock_guard lock(mutex);
        auto it = tokenUsageByThread.find(threadID);
        if (it == tokenUsageByThread.end()) return std::nullopt;
        auto usage = it->second;
        tokenUsageByThread.erase(it);
        return usage;
    }

    Completion runTurn(const fs::path& workingDirectory, const std::string& prompt, const std::vector<fs::path>& images,
                       const JSONValue& outputSchema, const std::string& developerInstructions,
                       const std::optional<std::string>& reasoningEffort, std::stop_token stop) {
        // Opens a thread, starts one turn in it, waits for the completion and extracts the answer
        // text. The text is sought in the completed turn, then in the collected messages, then by
        // reading the thread back.
        auto model = selectedOpenAIModel(options.settings);
        // The argument wins over the stored setting, and "high" applies when neither is given.
        std::string effort = reasoningEffort ? *reasoningEffort
                                             : selectedOpenAIReasoningEffort(options.settings).value_or("high");
        // The turn runs unattended: `handleMessage` has no branch for approval questions, so the
        // thread is started with a policy of never asking and a read-only sandbox.
        JSONValue::Object start{{"cwd", workingDirectory.string()},
                                {"sandbox", "read-only"},
                                {"approvalPolicy", "never"},
                                {"ephemeral", true},
                                {"developerInstructions", developerInstructions}};
        // An empty selection means "the account's default": send no model.
        if (model && !model->empty()) start["model"] = *model;
        auto started = request("thread/start", JSONValue(start), stop);
        auto* thread = memberOfKind(started, "thread", JSONValue::Kind::object);
        auto* threadIDValue = thread ? memberOfKind(*thread, "id", JSONValue::Kind::string) : nullptr;
        if (!threadIDValue) throw CodexAppServerError::malformedResponse();
        const std::string threadID = *threadIDValue->string();

        // From here on the child holds a thread for this call, so both the normal and the failing
        // way out go through `unsubscribe`.
        try {
            JSONValue::Array input{JSONValue(JSONValue::Object{{"type", "text"}, {"text", prompt}})};
            for (const auto& image : images) {
                input.push_back(JSONValue(
                    JSONValue::Object{{"type", "localImage"}, {"path", image.string()}, {"detail", "original"}}));
            }
            auto turnStarted = request("turn/start",
                                       JSONValue(JSONValue::Object{{"threadId", threadID},
                                                                   {"input", JSONValue(std::move(input))},
                                                                   {"effort", effort},
                                                                   {"outputSchema", outputSchema}}),
                                       stop);
            auto* turn = memberOfKind(turnStarted, "turn", JSONValue::Kind::object);
            auto* turnIDValue = turn ? memberOfKind(*turn, "id", JSONValue::Kind::string) : nullptr;
            if (!turnIDValue) throw CodexAppServerError::malformedResponse();
            const std::string turnID = *turnIDValue->string();

            auto completed = waitForTurn(threadID, turnID, stop);
            // Taken before the status check; it may still be empty if the usage report has not
            // come in yet, which is why the recovery path asks again.
            auto usage = takeUsage(threadID);
            auto* finished = memberOfKind(completed, "turn", JSONValue::Kind::object);
            if (!finished) throw CodexAppServerError::malformedResponse();
            auto* status = memberOfKind(*finished, "status", JSONValue::Kind::string);
            // A missing status counts as failure, just like any value other than "completed". The
            // child's own message is preferred, with a localized sentence as the fallback.
            if (!status || *status->string() != "completed") {
                auto* error = memberOfKind(*finished, "error", JSONValue::Kind::object);
                auto* message = error ? memberOfKind(*error, "message", JSONValue::Kind::string) : nullptr;
                throw CodexAppServerError::rpc(message ? *message->string()
                                                       : localized("OpenAIによる書籍構造解析が完了しませんでした。"));
            }
            auto texts = takeAgentMessages(threadID);
            auto* items = memberOfKind(*finished, "items", JSONValue::Kind::array);
            // An absent item list is treated as an empty one. The text may be missing or empty
            // here, and either sends the search on to the messages collected from notifications.
            auto text = lastAgentMessageText(items ? *items->array() : JSONValue::Array{});
            if (!text || text->empty()) {
                auto last = lastNonEmpty(texts);
                if (!last.empty()) text = last;
            }
            if (!text || text->empty()) {
                // Recover the answer from the thread itself.
                auto read = request("thread/read",
                                    JSONValue(JSONValue::Object{{"threadId", threadID}, {"includeTurns", true}}), stop);
                // Picks up messages that arrived during the read and appends them, so
                // `lastNonEmpty` still prefers the latest.
                for (auto& t : takeAgentMessages(threadID)) texts.push_back(std::move(t));
                text.reset();
                auto* readThread = memberOfKind(read, "thread", JSONValue::Kind::object);
                auto* turns = readThread ? memberOfKind(*readThread, "turns", JSONValue::Kind::array) : nullptr;
                if (turns) {
                    for (const auto& t : *turns->array()) {
                        auto* id = memberOfKind(t, "id", JSONValue::Kind::string);
                        // Only the turn started above counts; the thread's other turns, if it
                        // lists some, are not this call's answer.
                        if (!t.object() || !id || *id->string() != turnID) continue;
                        auto* turnItems = memberOfKind(t, "items", JSONValue::Kind::array);
                        text = lastAgentMessageText(turnItems ? *turnItems->array() : JSONValue::Array{});
                        break;
                    }
                }
                if (!text) {
                    auto last = lastNonEmpty(texts);
                    if (!last.empty()) text = last;
                }
                if (!usage) usage = takeUsage(threadID);
                if (!text) {
                    // `this->` is required because the stop token parameter hides the method. A
                    // completed turn without any text ends the whole child, so other turns in
                    // flight fail as well and the next call starts afresh.
                    this->stop();
                    throw CodexAppServerError::malformedResponse();
                }
            }
            unsubscribe(threadID);
            return Completion{*text, usage};
        } catch (...) {
            unsubscribe(threadID);
            throw;
        }
    }

    // Records sizes, counts and timing, with only the display name of the directory and not the
    // prompt or the answer. A null `error` marks success; failures are logged as warnings.
    void logRequestUsage(const fs::path& workingDirectory, const std::shared_ptr<const Error>& error, std::int64_t images,
                         std::int64_t imageBytes, std::int64_t promptBytes, std::optional<std::int64_t> responseBytes,
                         const std::optional<CodexTokenUsage>& usage, double seconds) {
        LogMetadata metadata{
            {"stage", displayFileName(workingDirectory)},
            {"model", selectedOpenAIModel(options.settings).value_or("default")},
            {"seconds", secondsText(roundedSeconds(seconds))},
            {"succeeded", error ? "false" : "true"},
            {"images", std::to_string(images)},
            {"imageBytes", std::to_string(imageBytes)},
            {"promptBytes", std::to_string(promptBytes)},
        };
        // Optional figures are left out rather than written as zero, so a reader can tell
        // "unknown" from "none".
        if (responseBytes) metadata["responseBytes"] = std::to_string(*responseBytes);
        if (usage) {
            metadata["inputTokens"] = std::to_string(usage->inputTokens);
            metadata["cachedInputTokens"] = std::to_string(usage->cachedInputTokens);
            metadata["outputTokens"] = std::to_string(usage->outputTokens);
            metadata["reasoningOutputTokens"] = std::to_string(usage->reasoningOutputTokens);
            metadata["totalTokens"] = std::to_string(usage->totalTokens);
        }
        activityLog().log(error ? TomeletLogLevel::warning : TomeletLogLevel::info, "codex", "request.usage",
                          "A Codex structured completion finished", std::nullopt, std::nullopt, metadata);
    }

    // Wraps `runTurn` with the session check, the size check and the logging of its outcome.
    Completion completeStructured(const fs::path& workingDirectory, const std::string& prompt,
                                  const std::vector<fs::path>& images, const JSONValue& outputSchema,
                                  const std::string& developerInstructions,
                                  const std::optional<std::string>& reasoningEffort, std::stop_token stop) {
        ensureInitialized(stop);
        if (!readAccount(stop)) throw CodexAppServerError::signInRequired();
        std::int64_t imageBytes = 0;
        for (const auto& image : images) {
            std::error_code ec;
            auto size = fs::file_size(image, ec);
            // An image whose size cannot be read adds nothing to the total; the problem is left
            // for the turn itself to report.
            if (!ec) imageBytes += static_cast<std::int64_t>(size);
        }
        const auto imageCount = static_cast<std::int64_t>(images.size());
        const auto promptBytes = static_cast<std::int64_t>(prompt.size());
        // Stands before the timer and the `try`, so an exception thrown here leaves no entry for a
        // call that was never sent.
        checkCodexRequestSize(prompt, imageCount, imageBytes, options.environment, &activityLog());
        const auto start = std::chrono::steady_clock::now();
        auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
        auto runLog = PipelineRunLog::current.get();
        try {
            auto result = runTurn(workingDirectory, prompt, images, outputSchema, developerInstructions, reasoningEffort, stop);
            // Measured once, so the run log and the activity log show the same duration for a
            // call.
            double seconds = elapsed();
            if (runLog) {
                runLog->recordCodexCall({displayFileName(workingDirectory), std::nullopt, roundedSeconds(seconds), true,
                                         std::nullopt, imageCount, imageBytes, promptBytes, result.usage});
            }
            logRequestUsage(workingDirectory, nullptr, imageCount, imageBytes, promptBytes,
                            static_cast<std::int64_t>(result.text.size()), result.usage, seconds);
            return result;
        } catch (...) {
            // Converted only for the log entries, with the description cut to 300 graphemes. The
            // bare `throw` below passes on the original exception with its type intact.
            auto error = currentError();
            double seconds = elapsed();
            if (runLog) {
                runLog->recordCodexCall({displayFileName(workingDirectory), std::nullopt, roundedSeconds(seconds), false,
                                         text::graphemePrefix(error->description(), 300), imageCount, imageBytes,
                                         promptBytes, std::nullopt});
            }
            logRequestUsage(workingDirectory, error, imageCount, imageBytes, promptBytes, std::nullopt, std::nullopt,
                            seconds);
            throw;
        }
    }

    // ------------------------------------------------------------ accounts

    template <class T>
    static T typedResult(const JSONValue& result) {
        // Goes through JSON text to get from the channel's value type to the one that
        // `json::decode` accepts. The cost grows with the size of the answer.
        return json::decode<T>(json::parse(json::write(result.toJSON())));
    }

    // An empty result means the child reports no account, which `completeStructured` turns into a
    // sign-in error.
    std::optional<OpenAIAccount> readAccount(std::stop_token stop) {
        ensureInitialized(stop);
        auto result = request("account/read", JSONValue(JSONValue::Object{{"refreshToken", false}}), stop);
        return typedResult<AccountReadResponse>(result).account;
    }

    // Returns at once if an account is already present; otherwise opens the login page and polls
    // until an account shows up. The call blocks for the whole time, so it needs a stop token that
    // can end it.
    OpenAIAccount signIn(std::stop_token stop) {
        ensureInitialized(stop);
        if (auto account = readAccount(stop)) return *account;
        auto login = typedResult<LoginStartResponse>(
            request("account/login/start", JSONValue(JSONValue::Object{{"type", "chatgpt"}}), stop));
        // Only a secure web page is handed to the browser.
        if (login.type != "chatgpt" || login.authUrl.rfind("https://", 0) != 0 || login.authUrl.size() <= 8 ||
            login.authUrl.find_first_of(" \t\r\n") != std::string::npos) {
            throw CodexAppServerError::malformedResponse();
        }
        openURL(login.authUrl);
        auto clock = Clock::shared();
        // Sleeps before each check: with 3 polls at an interval of 2 seconds, the checks follow
        // after about 2, 4 and 6 seconds plus request time, and then the sign-in times out.
        for (int poll = 0; poll < options.signInPolls; ++poll) {
            if (!clock->sleepFor(options.signInPollInterval, stop)) throw CancellationError();
            // The user may take a while in the browser; if the child exits between two polls, this
            // starts another one instead of failing the sign-in.
            ensureInitialized(stop);
            auto read = typedResult<AccountReadResponse>(
                request("account/read", JSONValue(JSONValue::Object{{"refreshToken", false}}), stop));
            if (read.account) return *read.account;
        }
        throw CodexAppServerError::signInTimedOut();
    }

    void openURL(const std::string& url) {
        // A supplied opener replaces the system one, and its exceptions do reach the caller,
        // unlike those of the command below.
        if (options.openURL) {
            options.openURL(url);
            return;
        }
        try {
            process::Options o;
            o.arguments = {"xdg-open", url};
            o.standardInput = process::Redirect::discard;
            o.standardOutput = process::Redirect::discard;
            o.standardError = process::Redirect::discard;
            // The limit of 10 seconds keeps a hanging opener from holding up the polling that
            // follows.
            process::run(o, {}, {}, std::chrono::seconds(10));
        } catch (...) {
            // The outcome of opening the page is not ours to report.
        }
    }

    // Follows the cursors page by page, then removes duplicates. If any page request fails, the
    // exception discards the pages read so far.
    std::vector<OpenAIModel> listModels(bool includeHidden, std::stop_token stop) {
        ensureInitialized(stop);
        std::vector<OpenAIModel> collected;
        std::optional<std::string> cursor;
        std::vector<std::string> seenCursors;
        for (;;) {
            JSONValue::Object params{{"limit", 100}, {"includeHidden", includeHidden}};
            if (cursor) params["cursor"] = *cursor;
            auto page = typedResult<OpenAIModelListResponse>(request("model/list", JSONValue(params), stop));
            for (auto& m : page.data) collected.push_back(std::move(m));
            if (!page.nextCursor) break;
            // A cursor chain that comes back to a cursor already used would never end.
            if (std::find(seenCursors.begin(), seenCursors.end(), *page.nextCursor) != seenCursors.end()) break;
            seenCursors.push_back(*page.nextCursor);
            cursor = page.nextCursor;
        }
        std::vector<OpenAIModel> unique;
        std::vector<std::string> ids;
        // The first entry for an ID wins and the order of the pages is kept. The ID is copied
        // before the model is moved, as the move may empty it.
        for (auto& m : collected) {
            if (std::find(ids.begin(), ids.end(), m.id) != ids.end()) continue;
            ids.push_back(m.id);
            unique.push_back(std::move(m));
        }
        return unique;
    }
};

CodexAppServer::CodexAppServer(Options options) : impl_(std::make_shared<Impl>(std::move(options))) {}

// `stop` moves the current channel into `retired`, so the second call waits for that reader along
// with the older ones. In the other order the current channel would be missed.
CodexAppServer::~CodexAppServer() {
    impl_->stop();
    impl_->reapRetired(true);  // the children were ended, so their readers finish
}

CodexAppServer& CodexAppServer::shared() {
    // Allocated once and never deleted, so its destructor does not run, and does not wait for
    // readers, while the process is shutting down.
    static CodexAppServer* instance = new CodexAppServer(Options{});
    return *instance;
}

void CodexAppServer::ensureInitialized(std::stop_token stop) { impl_->ensureInitialized(stop); }
JSONValue CodexAppServer::request(const std::string& method, const JSONValue& params, std::stop_token stop) {
    return impl_->request(method, params, stop);
}
void CodexAppServer::notify(const std::string& method, const JSONValue& params) { impl_->notify(method, params); }
void CodexAppServer::stop() { impl_->stop(); }
std::optional<OpenAIAccount> CodexAppServer::readAccount(std::stop_token stop) { return impl_->readAccount(stop); }
OpenAIAccount CodexAppServer::signIn(std::stop_token stop) { return impl_->signIn(stop); }
std::vector<OpenAIModel> CodexAppServer::listModels(bool includeHidden, std::stop_token stop) {
    return impl_->listModels(includeHidden, stop);
}

CodexAppServer::Completion CodexAppServer::completeStructured(const fs::path& workingDirectory, const std::string& prompt,
                                                              const std::vector<fs::path>& imageURLs,
                                                              const JSONValue& outputSchema,
                                                              const std::string& developerInstructions,
                                                              const std::optional<std::string>& reasoningEffort,
                                                              std::stop_token stop) {
    return impl_->completeStructured(workingDirectory, prompt, imageURLs, outputSchema, developerInstructions,
                                     reasoningEffort, stop);
}

// A snapshot: the child may exit or be replaced as soon as the lock is released. Empty when no
// child is attached.
std::optional<int> CodexAppServer::childProcessID() const {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->channel) return std::nullopt;
    return impl_->channel->pid();
}

} // namespace tomelet::llm
