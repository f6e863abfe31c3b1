#include "local/local_adaptive_concurrency_governor.h"

#include <algorithm>

namespace tomelet {

LocalAdaptiveConcurrencyGovernor::LocalAdaptiveConcurrencyGovernor(std::int64_t maximumWidth,
                                                                   std::shared_ptr<LocalConditionsSampler> sampler)
    : sampler_(std::move(sampler)), controller_(std::max<std::int64_t>(maximumWidth, 1)) {}

std::int64_t LocalAdaptiveConcurrencyGovernor::currentLimit(bool completed) {
    // Sampling reads files; do it before taking the lock.
    const auto conditions = sampler_->sample();
    std::lock_guard lock(mutex_);
    return controller_.adjust(conditions, completed);
}

LocalAdaptiveConcurrencyController LocalAdaptiveConcurrencyGovernor::controller() const {
    std::lock_guard lock(mutex_);
    return controller_;
}

} // namespace tomelet
