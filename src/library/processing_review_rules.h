// What the review of a book whose processing left issues offers: another
// run while some issue can be retried, finishing without the remaining steps
// only while every issue (and at least one) can be left out.
#pragma once

#include "model/book.h"
#include "model/processing_results.h"

#include <string>
#include <vector>

namespace tomelet {

bool reviewOffersRetry(const std::vector<ProcessingIssue>& issues);
bool reviewOffersExclusion(const std::vector<ProcessingIssue>& issues);
// "後で対応可" for an issue that can be left out, else "再試行が必要" (the
// Japanese keys).
const char* reviewIssueBadge(const ProcessingIssue& issue);

} // namespace tomelet
