// What the series sheet and the series menus send to the backend service: a
// volume number, taking a book out of its series, a new series title. Each
// call runs on a thread of its own and its result is applied to the library
// store on the main actor, also after the sheet that asked has closed.
// Failures go to the store's error message, with the action's own text where
// no better one is known.
#pragma once

#include "library/library_store.h"
#include "model/book.h"
#include "platform/core/main_actor.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace tomelet {

class SeriesActions {
public:
    // The store's API client and the shared main actor unless given.
    explicit SeriesActions(LibraryStore& store, MainActor* mainActor = nullptr);
    // Stops the calls still running and waits for them; their results are
    // dropped.
    ~SeriesActions();
    SeriesActions(const SeriesActions&) = delete;
    SeriesActions& operator=(const SeriesActions&) = delete;

    // The returned book replaces the store's; no status message.
    void setVolume(const Book& book, std::optional<std::int64_t> volume, std::function<void()> done = {});
    // The returned book replaces the store's and the status line reads
    // "シリーズから外しました: %@" with its title.
    void removeBookFromSeries(const Book& book, std::function<void()> done = {});
    // Then the library is loaded again so the books carry the new title.
    void renameSeries(const std::string& seriesId, const std::string& title, std::function<void()> done = {});

    // A new series holding exactly this one book; on success the library is
    // loaded again, then the status line reads "シリーズを作成しました: %@" with
    // the name as given.
    void createSeries(const std::string& name, const Book& book, std::function<void()> done = {});
    // Puts the book into the series (or moves it there): the returned book
    // replaces the store's and the status line reads "シリーズに追加しました: %@"
    // and its title.
    void assign(const Book& book, const std::string& seriesId, std::function<void()> done = {});

    // Calls still running.
    int running() const;

private:
    using Call = std::function<std::function<void()>(APIClient&, std::stop_token)>;
    void run(Call call, std::string fallback, std::function<void()> done);

    LibraryStore& store_;
    MainActor& mainActor_;
    std::stop_source stop_;
    std::shared_ptr<SeriesActions*> self_;
    mutable std::mutex mutex_;
    std::condition_variable idle_;
    int running_ = 0;
};

} // namespace tomelet
