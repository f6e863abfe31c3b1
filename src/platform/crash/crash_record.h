// The file a crash leaves behind for the next start: a few text lines the
// signal handler can write without allocating, read back tolerantly.
//
//   tomelet-crash-record 1
//   type SIGSEGV
//   version 0.1.0
//   time 1766040000
//   what <text of an uncaught exception, on one line>
//   frame <module file name> 0x<offset>     (up to 64, innermost first)
//
// No arguments, environment or memory contents go into a record.
#pragma once

#include "platform/crash/crash_event.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tomelet::crash {

inline constexpr std::string_view kCrashRecordMagic = "tomelet-crash-record 1";
// Finished records end in this; one being written ends in ".tmp" as well.
inline constexpr std::string_view kCrashRecordExtension = ".crash";
// Larger files are not records of ours and are removed unread.
inline constexpr std::size_t kMaxCrashRecordBytes = 256 * 1024;
inline constexpr std::size_t kMaxCrashFrames = 64;

struct CrashRecord {
    std::string type;
    std::optional<std::string> what;
    std::string version;
    std::optional<std::int64_t> time;  // seconds since 1970
    std::vector<CrashFrame> frames;
};

// nullopt unless the text starts with the magic line and names a type.
// Invalid UTF-8 is repaired; an unreadable time or frame is left out.
std::optional<CrashRecord> parseCrashRecord(std::string_view text);
std::string formatCrashRecord(const CrashRecord& record);

} // namespace tomelet::crash
