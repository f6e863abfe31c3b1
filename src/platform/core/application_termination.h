// The process-wide notice that the application is about to quit: the window
// application raises it on quit and on SIGTERM, before the process ends, so
// the state objects that keep something for the next run can save it.
// Raised and observed on the main actor.
#pragma once

#include "platform/core/signal.h"

namespace tomelet {

Signal<>& applicationWillTerminate();

} // namespace tomelet
