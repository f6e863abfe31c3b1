#include "embed-sidecar/content_range.h"
#include "fuzz_target.h"

#include <string>

// A range that reads must be one the header spells out digit for digit, and
// the same range written back must read as itself.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tomelet::embed;
    const auto header = tomelet::fuzz::bytes(data, size);
    const auto range = parseContentRange(header);
    if (!range) return 0;
    if (range->first > range->last || range->last >= range->total) __builtin_trap();
    const std::string written = "bytes " + std::to_string(range->first) + "-" + std::to_string(range->last) + "/" +
                                std::to_string(range->total);
    if (parseContentRange(written) != range) __builtin_trap();
    for (char c : header.substr(6)) {
        if ((c < '0' || c > '9') && c != '-' && c != '/') __builtin_trap();
    }
    return 0;
}
