// Records fatal signals (SEGV, BUS, ILL, FPE, ABRT) and std::terminate in a
// crash record (crash_record.h), then lets the default action end the
// process (a core dump where the system keeps them).
//
// The signal handler runs on an alternate stack, so a stack overflow is
// recorded too, and uses only async-signal-safe calls: open, read, write,
// fsync, rename, close and the warmed-up backtrace(). The alternate stack
// belongs to the thread that installs; a crash on another thread runs the
// handler on that thread's own stack (an overflow there goes unrecorded).
#pragma once

#include <filesystem>
#include <string_view>

namespace tomelet::crash {

// Creates `folder` (0700) and installs the handlers; records are written
// 0600. Call once, early, on the main thread; a second call changes nothing.
// Throws FileError when the folder can't be made.
void installCrashHandler(const std::filesystem::path& folder, std::string_view version);

} // namespace tomelet::crash
