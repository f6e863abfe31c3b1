#include "fuzz_target.h"
#include "platform/crash/crash_record.h"

#include <string>

// The record a crash left for the next start: a text that reads names a
// type, at most the frames a record may hold, and is written back as a
// record that reads as itself.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tomelet::crash;
    const auto record = parseCrashRecord(tomelet::fuzz::bytes(data, size));
    if (!record) return 0;
    if (record->type.empty() || record->frames.size() > kMaxCrashFrames) __builtin_trap();
    const std::string written = formatCrashRecord(*record);
    const auto again = parseCrashRecord(written);
    if (!again || formatCrashRecord(*again) != written) __builtin_trap();
    return 0;
}
