#include "local/page_memory.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdlib>
#include <cstring>

namespace tomelet {
namespace {

// Bytes glibc holds in blocks mapped on their own.
std::size_t mappedApart() { return mallinfo2().hblkhd; }

// A page-sized block freed and then asked for again: glibc would raise its
// mapping threshold past the size on the free and serve the second block from
// the heap, where it stays in the arena once freed.
TEST(PageMemory, APageSizedBlockAskedForAgainIsStillMappedApart) {
    mapPageSizedBlocksApart();
    mapPageSizedBlocksApart();
    constexpr std::size_t page = 4 * 1024 * 1024;
    for (int round = 0; round < 3; ++round) {
        const std::size_t before = mappedApart();
        void* block = std::malloc(page);
        ASSERT_NE(block, nullptr);
        std::memset(block, round, page);
        EXPECT_GE(mappedApart(), before + page) << "round " << round;
        std::free(block);
        EXPECT_EQ(mappedApart(), before) << "round " << round;
    }
    // Small blocks still come from the heap.
    const std::size_t before = mappedApart();
    void* small = std::malloc(kSeparatelyMappedBlock / 4);
    EXPECT_EQ(mappedApart(), before);
    std::free(small);
    returnFreedMemory();
}

} // namespace
} // namespace tomelet
