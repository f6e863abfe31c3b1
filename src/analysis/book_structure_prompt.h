// The pieces of the chapter and section request: the input limit, the
// Japanese prompt around the evidence's input JSON, and the JSON Schema that
// admits only the evidence's own heading ids.
#pragma once

#include "analysis/book_structure_evidence.h"
#include "model/json_value.h"
#include "platform/core/environment.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tomelet::analysis::BookStructurePrompt {

inline constexpr std::int64_t kDefaultMaximumInputCharacters = 160000;
inline constexpr std::int64_t kLowestMaximumInputCharacters = 20000;
inline constexpr std::int64_t kHighestMaximumInputCharacters = 1000000;
// At most this many reasons of a rejected answer are quoted back.
inline constexpr std::size_t kMaximumQuotedReasons = 30;

// TOMELET_STRUCTURE_MAX_INPUT_CHARS: spaces (not line breaks) trimmed, a
// decimal integer with an optional sign, clamped to 20000…1000000; 160000
// when missing or unreadable.
std::int64_t maximumInputCharacters(const Environment& environment);

// The framing, the rules, the input JSON and, for the corrected request, the
// first 30 reasons the previous answer was rejected for.
std::string prompt(const BookStructureEvidence& evidence,
                   const std::optional<std::vector<std::string>>& previousFailures = std::nullopt);

// The strict schema of the answer; "heading_ids" admits only the evidence's
// ids (none at all without headings) and "page" 1…page count.
JSONValue outputSchema(const BookStructureEvidence& evidence);

} // namespace tomelet::analysis::BookStructurePrompt
