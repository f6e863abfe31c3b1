// The one retry of batched model requests: resend a failed batch, then split it
// in halves down to single items, which may get a fallback of their own.
#pragma once

#include "model/tomelet_error.h"
#include "platform/core/error.h"

#include <cassert>
#include <cstddef>
#include <exception>
#include <functional>
#include <iterator>
#include <optional>
#include <span>
#include <vector>

namespace tomelet {

// Whether a failure is the kind that is worth a retry and a split.
using SplittableFailure = std::function<bool(const Error&)>;

// The splittable kind of the stages whose models answer with a validation
// failure of one TomeletError case (figure descriptions, exports): that exact
// case splits, every other error fails at once.
inline SplittableFailure splittingOn(TomeletError::Case errorCase) {
    return [errorCase](const Error& e) {
        const auto* t = errorAs<TomeletError>(e);
        return t && t->errorCase() == errorCase;
    };
}

// Sends `items` through `operation`; a failure of the splittable kind is retried
// until `maximumAttempts` sends of the same list, then the list is split (first
// half floor(n/2) items) and each half handled the same way, one after the
// other; a single item whose attempts are used up goes to `fallback` when given.
// Any other failure ends the whole call at once, discarding results gathered so
// far. Results keep the order of their items. Runs on the caller's thread.
template <class Item, class Result>
std::vector<Result> retryBatchBySplitting(
    std::span<const Item> items, int maximumAttempts,
    const std::function<std::vector<Result>(const Item&)>& fallback,
    const std::function<std::vector<Result>(std::span<const Item>)>& operation,
    const SplittableFailure& isSplittable) {
    assert(maximumAttempts >= 1);
    if (items.empty()) return {};
    std::exception_ptr lastFailure;
    for (int attempt = 0; attempt < maximumAttempts; ++attempt) {
        try {
            return operation(items);
        } catch (const Error& e) {
            if (!isSplittable(e)) throw;
            lastFailure = std::current_exception();
        }
    }
    if (items.size() == 1) {
        if (fallback) return fallback(items.front());
        std::rethrow_exception(lastFailure);
    }
    const std::size_t half = items.size() / 2;
    auto results = retryBatchBySplitting<Item, Result>(items.first(half), maximumAttempts, fallback, operation,
                                                       isSplittable);
    auto rest = retryBatchBySplitting<Item, Result>(items.subspan(half), maximumAttempts, fallback, operation,
                                                    isSplittable);
    results.insert(results.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
    return results;
}

} // namespace tomelet
