/*
 * Two ways to pass a progress line to the main actor: one waits on a promise, the other queues and
 * returns.
 */
#include "pagelayout/main_actor_progress.h"

#include <future>

namespace tomelet::pagelayout {

void reportProgressOnMainActor(std::int64_t completed, std::int64_t total, const std::string& message,
                               RegenerationProgress& progress, MainActor* actor) {
    MainActor& mainActor = actor ? *actor : MainActor::shared();
    // Posting and waiting here would block the very thread that must run the work.
    if (mainActor.isCurrentThread()) {
        progress.report(completed, total, message);
        return;
    }
    std::promise<void> delivered;
    auto done = delivered.get_future();
    mainActor.post([&] {
        try {
            progress.report(completed, total, message);
            delivered.set_value();
        } catch (...) {
            // done.get() rethrows this to the caller.
            delivered.set_exception(std::current_exception());
        }
    });
    done.get();
}

void postProgressToMainActor(std::int64_t completed, std::int64_t total, const std::string& message,
                             RegenerationProgress& progress, MainActor* actor) {
    MainActor& mainActor = actor ? *actor : MainActor::shared();
    // Copies the message, as the caller's string may be gone by then.
    mainActor.post([&progress, completed, total, message] { progress.report(completed, total, message); });
}

} // namespace tomelet::pagelayout
