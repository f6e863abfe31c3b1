// A figure stage in which no request completed for the stall limit.
#pragma once

#include "platform/core/error.h"

#include <cstdint>

namespace tomelet {

// Carries how far the stage got when it stalled, as numbers beside the message, so that a handler
// need not parse the text.
class FigureStageStalledError : public Error {
public:
    static constexpr const char* kDomain = "Tomelet.FigureStageStalledError";

    FigureStageStalledError(std::int64_t completedRequests, std::int64_t totalRequests, std::int64_t stalledSeconds);

    std::int64_t completedRequests() const noexcept { return completedRequests_; }
    std::int64_t totalRequests() const noexcept { return totalRequests_; }
    std::int64_t stalledSeconds() const noexcept { return stalledSeconds_; }

    // Compares the three numbers only, not the message.
    friend bool operator==(const FigureStageStalledError& a, const FigureStageStalledError& b) {
        return a.completedRequests_ == b.completedRequests_ && a.totalRequests_ == b.totalRequests_ &&
               a.stalledSeconds_ == b.stalledSeconds_;
    }

    std::shared_ptr<const Error> clone() const override;
    // Overridden here because `throw *this` throws the static type; a version in the base class
    // would slice off the numbers.
    [[noreturn]] void rethrow() const override;

private:
    std::int64_t completedRequests_;
    std::int64_t totalRequests_;
    std::int64_t stalledSeconds_;
};

} // namespace tomelet
