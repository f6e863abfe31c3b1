// Saves the reading position of one open book a second after the last page
// change, so paging quickly through a book writes once, at its end; a flush
// writes at once (the window hidden, the application quitting). Main actor.
#pragma once

#include "offline/reading_position_store.h"
#include "platform/core/main_actor.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tomelet {

class ReadingPositionRecorder : public std::enable_shared_from_this<ReadingPositionRecorder> {
public:
    // Computes the position when the save is due; nothing when there is none
    // to save (no document yet, the store gone).
    using Provider = std::function<std::optional<StoredReadingPosition>()>;

    static constexpr std::chrono::seconds kDelay{1};

    static std::shared_ptr<ReadingPositionRecorder> make(std::string bookId, ReadingPositionStoring& store,
                                                         MainActor& actor);
    ~ReadingPositionRecorder();
    ReadingPositionRecorder(const ReadingPositionRecorder&) = delete;
    ReadingPositionRecorder& operator=(const ReadingPositionRecorder&) = delete;

    // Replaces the pending provider and saves a second later, unless another
    // schedule or a flush comes first.
    void schedule(Provider provider);
    // Saves the pending position now, if any.
    void flush();
    // Replaces the pending provider without starting the delay.
    void setPending(Provider provider) { pending_ = std::move(provider); }
    bool hasPending() const { return static_cast<bool>(pending_); }

    const std::string& bookId() const { return bookId_; }
    // Called with every position saved.
    std::function<void(const StoredReadingPosition&)> didSave;

private:
    ReadingPositionRecorder(std::string bookId, ReadingPositionStoring& store, MainActor& actor);
    void cancelTimer();

    std::string bookId_;
    ReadingPositionStoring& store_;
    MainActor& actor_;
    Provider pending_;
    std::optional<TimerId> timer_;
};

} // namespace tomelet
