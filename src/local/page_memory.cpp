/*
 * Fixes glibc's mmap threshold once per process and trims free heap memory on request.
 */
#include "local/page_memory.h"

#include <malloc.h>

#include <mutex>

namespace tomelet {

void mapPageSizedBlocksApart() {
    static std::once_flag once;
    // Setting the threshold explicitly also stops glibc from raising it.
    std::call_once(once, [] { mallopt(M_MMAP_THRESHOLD, static_cast<int>(kSeparatelyMappedBlock)); });
}

void returnFreedMemory() { malloc_trim(0); }

} // namespace tomelet
