// How the page workers give memory back to the system. A page image is
// megabytes (a 300 dpi A5 page 4 MiB gray, 14 MiB in colour) and so is each
// working image the recognizers make of it; glibc serves such a block from
// the heap once one of its size was freed (its mapping threshold rises with
// every large free) and then keeps it in the freeing thread's arena, so every
// worker thread ends up holding the memory of its pages long after they are
// done, and the import keeps it while the document conversion peaks.
#pragma once

#include <cstddef>

namespace tomelet {

// Blocks of at least this size are mapped on their own.
inline constexpr std::size_t kSeparatelyMappedBlock = 2 * 1024 * 1024;

// From now on every block of kSeparatelyMappedBlock or more is mapped on its
// own and unmapped as it is freed, whatever was freed before. Process-wide;
// calling it again changes nothing.
void mapPageSizedBlocksApart();

// Hands the free pages of every arena back to the system.
void returnFreedMemory();

} // namespace tomelet
