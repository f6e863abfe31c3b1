// What every fuzz target shares: the entry point libFuzzer (or the corpus
// replay) calls, and the rule that only the system's own typed errors may
// leave a parser. Anything else escaping (a std::out_of_range, a library's
// own exception) ends the run as a crash, so it gets found.
#pragma once

#include "platform/core/error.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace tomelet::fuzz {

inline std::string_view bytes(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Runs `parse`, accepting a typed error as the answer to input that is merely invalid.
template <typename F>
void acceptTypedErrors(F&& parse) {
    try {
        parse();
    } catch (const tomelet::Error&) {
    }
}

} // namespace tomelet::fuzz
