// Hands a progress line of a run over a stored book to its receiver on the
// main actor and waits until it was delivered, so the lines keep their order
// and the receiver never runs on a worker thread.
#pragma once

#include "model/regeneration_progress.h"
#include "platform/core/main_actor.h"

#include <cstdint>
#include <string>

namespace tomelet::pagelayout {

// Called on the main actor itself, delivers at once. Null `actor`: the
// process's main actor.
void reportProgressOnMainActor(std::int64_t completed, std::int64_t total, const std::string& message,
                               RegenerationProgress& progress, MainActor* actor = nullptr);

// The same without waiting, for the page-layout analyzer's workers, which
// must not wait for the main actor: the line is delivered later, in posting
// order, so `progress` must outlive the actor's queue.
void postProgressToMainActor(std::int64_t completed, std::int64_t total, const std::string& message,
                             RegenerationProgress& progress, MainActor* actor = nullptr);

} // namespace tomelet::pagelayout
