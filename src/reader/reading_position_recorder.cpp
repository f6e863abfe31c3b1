/*
 * Delays saves by restarting a timer on each schedule; its expiry or an outside flush asks the
 * latest provider for the position, stores it and then reports it through didSave. The position is
 * computed only at that moment, so it reflects the state at the save, not at the schedule.
 */
#include "reader/reading_position_recorder.h"

#include <utility>

namespace tomelet {

std::shared_ptr<ReadingPositionRecorder> ReadingPositionRecorder::make(std::string bookId, ReadingPositionStoring& store,
                                                                       MainActor& actor) {
    return std::shared_ptr<ReadingPositionRecorder>(new ReadingPositionRecorder(std::move(bookId), store, actor));
}

ReadingPositionRecorder::ReadingPositionRecorder(std::string bookId, ReadingPositionStoring& store, MainActor& actor)
    : bookId_(std::move(bookId)), store_(store), actor_(actor) {}

ReadingPositionRecorder::~ReadingPositionRecorder() { cancelTimer(); }

void ReadingPositionRecorder::cancelTimer() {
    if (timer_) actor_.cancel(*std::exchange(timer_, std::nullopt));
}

void ReadingPositionRecorder::schedule(Provider provider) {
    actor_.assertIsCurrent();
    pending_ = std::move(provider);
    cancelTimer();
    std::weak_ptr<ReadingPositionRecorder> weak = weak_from_this();
    timer_ = actor_.postAfter(std::chrono::duration_cast<Duration>(kDelay), [weak] {
        if (auto self = weak.lock()) {
            // This timer has already fired, so its id is forgotten before flush would try to
            // cancel it.
            self->timer_.reset();
            self->flush();
        }
    });
}

void ReadingPositionRecorder::flush() {
    actor_.assertIsCurrent();
    cancelTimer();
    if (!pending_) return;
    // Taken out before it is called, so a provider runs at most once per schedule, and one
    // scheduled from within it or from didSave stays pending.
    auto provider = std::exchange(pending_, nullptr);
    auto position = provider();
    if (!position) return;
    store_.save(*position, bookId_);
    if (didSave) didSave(*position);
}

} // namespace tomelet
