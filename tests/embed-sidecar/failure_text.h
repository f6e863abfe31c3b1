// The description of the error a piece of test code throws.
#pragma once

#include "platform/core/error.h"

#include <functional>
#include <string>

namespace tomelet::testing {

inline std::string failureOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.description();
    }
    return "no failure";
}

} // namespace tomelet::testing
