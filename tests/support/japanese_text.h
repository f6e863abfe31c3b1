// Whether a text shown to an English reader still holds Japanese: kana and
// kanji are three bytes in UTF-8 led by 0xE3 to 0xE9.
#pragma once

#include <algorithm>
#include <string_view>

namespace tomelet::testing {

inline bool holdsJapanese(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0xE3 && byte <= 0xE9;
    });
}

} // namespace tomelet::testing
