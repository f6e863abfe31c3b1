// A mapped file cut short by another program while it is mapped (a copy
// made over it in place, a disk tool) makes every read of the pages past its
// new end a bus error, which would end the whole program: the reader with
// the user's unsaved work, or a command mid-answer. Each mapping is noted
// here while it lives; a bus error inside one puts a page of zeros where the
// lost page was and marks the mapping, so the read goes on, the bytes no
// longer have their digest (and are refused as damaged where they are
// checked), and whoever holds them can tell. A bus error anywhere else is
// left to the handler that was there before.
#pragma once

#include <cstddef>

namespace tomelet::MappedFileFaults {

// Notes the mapping [begin, begin + size); the returned slot is handed back
// to forget. Negative when every slot is taken (the caller then reads the
// file instead of mapping it).
int watch(const void* begin, std::size_t size) noexcept;
void forget(int slot) noexcept;
// Whether a read of the mapping in `slot` met a page its file no longer had.
bool wasCut(int slot) noexcept;

} // namespace tomelet::MappedFileFaults
