/*
 * Polls a level callback with a one-shot timer that each sample arms again, and signals when the
 * level climbs to warning or above. The first sample comes one interval after construction.
 */
#include "reader/memory_pressure_source.h"

#include "local/local_adaptive_concurrency_controller.h"
#include "local/local_system_conditions.h"

namespace tomelet {

SampledMemoryPressureSource::SampledMemoryPressureSource(MainActor& actor,
                                                         std::function<LocalMemoryPressureLevel()> level,
                                                         Duration interval)
    : actor_(actor), level_(std::move(level)), interval_(interval),
      self_(std::make_shared<SampledMemoryPressureSource*>(this)) {
    schedule();
}

SampledMemoryPressureSource::~SampledMemoryPressureSource() {
    // Dropped first, so a timer callback that still runs finds its weak pointer expired and
    // doesn't touch the destroyed object.
    self_.reset();
    actor_.cancel(timer_);
}

void SampledMemoryPressureSource::schedule() {
    std::weak_ptr<SampledMemoryPressureSource*> weak = self_;
    timer_ = actor_.postAfter(interval_, [weak] {
        if (auto self = weak.lock())
            (*self)->sample();
    });
}

void SampledMemoryPressureSource::sample() {
    const int level = int(level_());
    // A further climb above warning signals again; a steady or falling level doesn't.
    const bool rose = level > last_ && level >= int(LocalMemoryPressureLevel::warning);
    last_ = level;
    // Armed before the signal, so no sampling state is left to update once listeners run.
    schedule();
    if (rose)
        raised.emit();
}

std::unique_ptr<MemoryPressureSource> makeSystemMemoryPressureSource(MainActor& actor) {
    return std::make_unique<SampledMemoryPressureSource>(actor, [] { return LinuxConditionsSampler().memoryPressure(); });
}

} // namespace tomelet
