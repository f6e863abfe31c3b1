// Character errors of recognised text against the printed text: the edit
// distance over user-perceived characters, white space left out on both
// sides, so line breaks and spacing don't count. Shared by the OCR tests and
// the recognition-quality programs.
#pragma once

#include "platform/core/text.h"

#include <algorithm>
#include <string>
#include <vector>

namespace tomelet::testing {

inline std::vector<std::string> visibleCharacters(const std::string& s) {
    std::vector<std::string> out;
    for (auto& c : text::graphemes(s)) {
        if (!text::isBlank(c)) out.push_back(c);
    }
    return out;
}

inline std::size_t editDistance(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

inline std::size_t characterErrors(const std::string& recognised, const std::string& expected) {
    return editDistance(visibleCharacters(recognised), visibleCharacters(expected));
}

} // namespace tomelet::testing
