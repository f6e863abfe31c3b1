#pragma once

#include <string>
#include <vector>

namespace tomelet {

// The first eight reasons of a refused model answer joined with " / ": enough to
// show what went wrong without letting a long list swamp the message.
inline std::string joinedValidationReasons(const std::vector<std::string>& reasons) {
    std::string joined;
    for (std::size_t i = 0; i < reasons.size() && i < 8; ++i) {
        if (i > 0) joined += " / ";
        joined += reasons[i];
    }
    return joined;
}

} // namespace tomelet
