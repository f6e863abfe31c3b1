// Folding an edit that another process made to the queue file into the
// window app's own next state, so neither side's change is lost when the two
// cross between the app's polls of the file.
#pragma once

#include "model/processing_queue_item.h"

#include <vector>

namespace tomelet {

struct QueueState {
    std::vector<ImportQueueItem> items;
    bool isPaused = false;
    friend bool operator==(const QueueState&, const QueueState&) = default;
};

// A three-way merge by item id. `base` is the state the app last wrote or
// adopted, `ours` the app's new state built on it, `theirs` what the file
// holds now. Items the other writer removed (in `base`, not in `theirs`)
// go; items it changed (a retry resets an item and moves it to the end) or
// added take its form and its place: each goes right after the item it
// follows in `theirs`. Everything else is the app's: its order, its forms,
// its additions and removals. The paused flag is the other writer's when it
// changed it, else the app's.
QueueState mergeQueueEdit(const QueueState& base, const QueueState& ours, const QueueState& theirs);

} // namespace tomelet
