// What the tools that re-run a stage on a stored book draw on beyond their
// backend, runtime and analyzer; every default is the application's own.
#pragma once

#include "offline/source_pdf_cache.h"
#include "platform/core/clock.h"
#include "platform/core/main_actor.h"

#include <memory>

namespace tomelet {

struct RegenerationSeams {
    // Where progress lines are delivered; the process's main actor when null.
    MainActor* mainActor = nullptr;
    // The shared source PDF cache when null.
    SourcePDFCache* sourcePDFCache = nullptr;
    std::shared_ptr<Clock> clock = Clock::shared();
};

} // namespace tomelet
