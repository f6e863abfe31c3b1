/*
 * Works out a review's buttons and badges from the issues' flags: one retryable issue is enough to
 * offer a retry, while exclusion needs every issue to allow it.
 */
#include "library/processing_review_rules.h"

#include <algorithm>

namespace tomelet {

bool reviewOffersRetry(const std::vector<ProcessingIssue>& issues) {
    return std::any_of(issues.begin(), issues.end(), [](const ProcessingIssue& issue) { return issue.canRetry; });
}

bool reviewOffersExclusion(const std::vector<ProcessingIssue>& issues) {
    // all_of is true for an empty list, so emptiness is ruled out first.
    return !issues.empty() &&
           std::all_of(issues.begin(), issues.end(), [](const ProcessingIssue& issue) { return issue.canExclude; });
}

const char* reviewIssueBadge(const ProcessingIssue& issue) { return issue.canExclude ? "後で対応可" : "再試行が必要"; }

} // namespace tomelet
