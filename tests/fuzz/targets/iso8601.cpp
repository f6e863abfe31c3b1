#include "fuzz_target.h"
#include "platform/core/iso8601.h"

// A time that reads must write back as a time that reads again.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tomelet;
    if (const auto time = parseISO8601(fuzz::bytes(data, size))) {
        if (!parseISO8601(iso8601(*time))) __builtin_trap();
    }
    return 0;
}
