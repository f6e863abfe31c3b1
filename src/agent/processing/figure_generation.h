// `figures generate` without a window: a reader store opened on the book
// on the main actor, made so that it leaves the user's reading positions and
// annotation files alone, running one whole-book figure job to its end.
#pragma once

#include "library/figure_description_queue.h"
#include "model/book.h"
#include "platform/core/main_actor.h"

#include <stop_token>

namespace tomelet {
class TomeletContentRepository;
}

namespace tomelet::TomeletAgentCLI {

// Posts the store's creation, opening and job to `actor` and waits for the
// outcome on the calling thread, which must not be the actor's; the store and
// every piece of its background work are gone when this returns. Throws the
// job's error.
FigureDescriptionQueue::ProcessingResult generateFiguresWithoutWindow(const Book& book, bool force,
                                                                      TomeletContentRepository& repository,
                                                                      MainActor& actor);

} // namespace tomelet::TomeletAgentCLI
