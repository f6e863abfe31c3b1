#include "model/reader_page_labels.h"

#include "platform/core/text.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace tomelet {

namespace {

// An optional "+" or "-" and ASCII digits only, within 64 bits.
std::optional<std::int64_t> decimalInteger(std::string_view text) {
    bool plus = false;
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        plus = true;
    }
    if (text.empty() || (plus && text.front() == '-')) return std::nullopt;
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

} // namespace

std::optional<std::string> ReaderPageLabels::normalizedPageNumber(std::string_view text) {
    const auto normalized = text::trimmed(text::nfkc(text));
    if (normalized.empty() || normalized.size() > 4) return std::nullopt;
    int value = 0;
    for (char c : normalized) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < 1) return std::nullopt;
    return std::to_string(value);
}

std::optional<std::int64_t> ReaderPageLabels::dominantPageOffset(const std::map<std::int64_t, std::string>& labels) {
    std::map<std::int64_t, std::int64_t> votes;
    for (const auto& [page, label] : labels) {
        if (label.empty()) continue;
        auto number = decimalInteger(label);
        if (!number) continue;
        // Differences of absurd labels must not overflow.
        if ((*number < 0 && page > INT64_MAX + *number) || (*number > 0 && page < INT64_MIN + *number)) continue;
        ++votes[page - *number];
    }
    if (votes.empty()) return std::nullopt;
    std::int64_t best = 0, bestVotes = 0;
    for (const auto& [offset, count] : votes) {
        if (count > bestVotes) {  // ascending keys: ties keep the smaller offset
            best = offset;
            bestVotes = count;
        }
    }
    const auto entries = std::max<std::int64_t>(1, static_cast<std::int64_t>(labels.size()));
    if (bestVotes < 3 || bestVotes * 2 < entries) return std::nullopt;
    return best;
}

} // namespace tomelet
