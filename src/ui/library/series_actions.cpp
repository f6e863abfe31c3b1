/*
 * Sends a series edit to the backend on a detached thread and brings the outcome back to the main
 * actor as a closure that changes the store. The public methods differ in the call they hand to
 * run() and in the closure that call returns; run() does the threading, the error messages and the
 * counting. Two members tie the threads to this object's life: self_, a shared cell the posted
 * closures test before they touch it, and running_, which the destructor waits on.
 */
#include "ui/library/series_actions.h"

#include "backend/api_client.h"
#include "diagnostics/user_facing_message.h"
#include "platform/core/error.h"
#include "platform/core/localization.h"
#include "platform/core/worker_pool.h"

namespace tomelet {

SeriesActions::SeriesActions(LibraryStore& store, MainActor* mainActor)
    : store_(store), mainActor_(mainActor ? *mainActor : MainActor::shared()),
      self_(std::make_shared<SeriesActions*>(this)) {}

// Has to run on the main actor, since the posted closures read *self_ there without a lock.
// Clearing it turns results already posted into no-ops; the wait then covers the threads, which
// use this object's members until they have counted themselves out.
SeriesActions::~SeriesActions() {
    *self_ = nullptr;
    stop_.request_stop();
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return running_ == 0; });
}

int SeriesActions::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

// The call runs off the main actor; what it returns (the change to the
// store) runs on it, only while these actions exist. `fallback` is already
// in the interface language.
void SeriesActions::run(Call call, std::string fallback, std::function<void()> done) {
    {
        // Counted before the thread starts, so a destructor running right after this call already
        // waits for it.
        std::lock_guard lock(mutex_);
        ++running_;
    }
    APIClient& api = store_.api;
    spawnDetached([this, &api, call = std::move(call), fallback = std::move(fallback), done = std::move(done),
                   self = self_, stop = stop_.get_token(), &actor = mainActor_]() mutable {
        std::function<void()> apply;
        try {
            apply = call(api, stop);
        } catch (const Error& error) {
            if (!stop.stop_requested()) {
                auto message = userFacingMessage(error, fallback);
                apply = [this, message] { store_.errorMessage = message; };
            }
        } catch (...) {
            if (!stop.stop_requested()) apply = [this, fallback] { store_.errorMessage = fallback; };
        }
        if (!stop.stop_requested()) {
            // done also runs after a failure, once the error message is set. After a stop request
            // neither closure is posted.
            actor.post([self, apply = std::move(apply), done = std::move(done)] {
                if (!*self) return;
                if (apply) apply();
                if (done) done();
            });
        }
        // Last: the destructor may return (and `this` go) once this is 0.
        std::lock_guard lock(mutex_);
        // The mutex stays held through the notify, so the waiting destructor can't go on and
        // destroy idle_ while it is in use.
        --running_;
        idle_.notify_all();
    });
}

void SeriesActions::setVolume(const Book& book, std::optional<std::int64_t> volume, std::function<void()> done) {
    run(
        [this, id = book.id, volume](APIClient& api, std::stop_token stop) -> std::function<void()> {
            Book updated = api.setSeriesVolume(id, volume, stop);
            return [this, updated] { store_.replaceBook(updated); };
        },
        localized("巻数を変更できませんでした。もう一度お試しください。"), std::move(done));
}

void SeriesActions::removeBookFromSeries(const Book& book, std::function<void()> done) {
    run(
        [this, id = book.id](APIClient& api, std::stop_token stop) -> std::function<void()> {
            // nullopt in place of a series id takes the book out.
            Book updated = api.setSeries(id, std::nullopt, stop);
            return [this, updated] {
                store_.replaceBook(updated);
                store_.statusMessage = localizedFormat("シリーズから外しました: %@", {updated.title});
            };
        },
        localized("シリーズから外せませんでした。もう一度お試しください。"), std::move(done));
}

void SeriesActions::renameSeries(const std::string& seriesId, const std::string& title, std::function<void()> done) {
    run(
        [this, seriesId, title](APIClient& api, std::stop_token stop) -> std::function<void()> {
            api.renameSeries(seriesId, title, stop);
            return [this] { store_.loadBooks(); };
        },
        localized("シリーズ名を変更できませんでした。もう一度お試しください。"), std::move(done));
}

void SeriesActions::createSeries(const std::string& name, const Book& book, std::function<void()> done) {
    run(
        [this, name, id = book.id](APIClient& api, std::stop_token stop) -> std::function<void()> {
            api.createSeries(name, {id}, stop);
            // loadBooks may run its callback after apply has ended, where run()'s check no longer
            // covers it, so the callback carries its own copy of self_ and tests it again. done
            // follows the loadBooks call and does not wait for the callback.
            return [this, name, self = self_] {
                store_.loadBooks([this, name, self] {
                    if (*self) store_.statusMessage = localizedFormat("シリーズを作成しました: %@", {name});
                });
            };
        },
        localized("シリーズを作成できませんでした。もう一度お試しください。"), std::move(done));
}

void SeriesActions::assign(const Book& book, const std::string& seriesId, std::function<void()> done) {
    run(
        [this, id = book.id, seriesId](APIClient& api, std::stop_token stop) -> std::function<void()> {
            Book updated = api.setSeries(id, seriesId, stop);
            return [this, updated] {
                store_.replaceBook(updated);
                store_.statusMessage = localizedFormat("シリーズに追加しました: %@", {updated.title});
            };
        },
        localized("シリーズに追加できませんでした。もう一度お試しください。"), std::move(done));
}

} // namespace tomelet
