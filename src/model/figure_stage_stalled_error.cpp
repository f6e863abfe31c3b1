/*
 * Builds the stall error's message and lets the error be copied and thrown again with its own
 * type.
 */
#include "model/figure_stage_stalled_error.h"

#include "platform/core/localization.h"

namespace tomelet {

// The message names the seconds first, so its arguments are reordered: 90 seconds with 3 of 10
// requests done reads 90, 3, 10.
FigureStageStalledError::FigureStageStalledError(std::int64_t completedRequests, std::int64_t totalRequests,
                                                 std::int64_t stalledSeconds)
    : Error("FigureStageStalledError", kDomain, 0,
            localizedFormat("図表の解析が%lld秒進まなかったため中断しました（%lld / %lld 件の要求が完了）。",
                            {stalledSeconds, completedRequests, totalRequests})),
      completedRequests_(completedRequests),
      totalRequests_(totalRequests),
      stalledSeconds_(stalledSeconds) {}

std::shared_ptr<const Error> FigureStageStalledError::clone() const {
    return std::make_shared<FigureStageStalledError>(*this);
}
void FigureStageStalledError::rethrow() const { throw *this; }

} // namespace tomelet
