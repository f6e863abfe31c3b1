// Tells when the machine runs short of memory, so caches can let go.
#pragma once

#include "local/local_adaptive_concurrency_controller.h"
#include "platform/core/main_actor.h"
#include "platform/core/signal.h"

#include <functional>
#include <memory>

namespace tomelet {

class MemoryPressureSource {
public:
    virtual ~MemoryPressureSource() = default;
    // Emitted on the main actor when pressure rises to a warning or critical.
    Signal<> raised;
};

// Samples `level` every `interval` on `actor` and reports each rise to a
// warning or critical level (once per rise, not while it stays there).
class SampledMemoryPressureSource final : public MemoryPressureSource {
public:
    static constexpr Duration kInterval = std::chrono::seconds(2);

    SampledMemoryPressureSource(MainActor& actor, std::function<LocalMemoryPressureLevel()> level,
                                Duration interval = kInterval);
    ~SampledMemoryPressureSource() override;
    SampledMemoryPressureSource(const SampledMemoryPressureSource&) = delete;
    SampledMemoryPressureSource& operator=(const SampledMemoryPressureSource&) = delete;

private:
    void schedule();
    void sample();

    MainActor& actor_;
    std::function<LocalMemoryPressureLevel()> level_;
    Duration interval_;
    int last_ = 0;
    TimerId timer_{};
    std::shared_ptr<SampledMemoryPressureSource*> self_;
};

// The kernel's pressure-stall figures of this machine, sampled every 2 s.
std::unique_ptr<MemoryPressureSource> makeSystemMemoryPressureSource(MainActor& actor);

} // namespace tomelet
