#include "local/page_memory.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tomelet {
namespace {

// Bytes glibc holds in blocks mapped on their own.
std::size_t mappedApart() { return mallinfo2().hblkhd; }

// A page-sized block freed and then asked for again, three times: glibc would
// raise its mapping threshold past the size on the first free and serve the
// next block from the heap, where it stays in the arena once freed. Exits 0
// when every block was mapped apart and unmapped as it was freed; run in a
// fresh process, whose heap holds no free block that size to serve it from.
[[noreturn]] void askForPagesAndExit() {
    mapPageSizedBlocksApart();
    mapPageSizedBlocksApart();
    constexpr std::size_t page = 4 * 1024 * 1024;
    for (int round = 0; round < 3; ++round) {
        const std::size_t before = mappedApart();
        void* block = std::malloc(page);
        if (!block) std::_Exit(2);
        std::memset(block, round, page);
        const bool mapped = mappedApart() >= before + page;
        std::free(block);
        if (!mapped || mappedApart() != before) {
            std::fprintf(stderr, "round %d: the block was %s\n", round, mapped ? "not unmapped" : "not mapped apart");
            std::_Exit(1);
        }
    }
    // Small blocks still come from the heap.
    const std::size_t before = mappedApart();
    void* small = std::malloc(kSeparatelyMappedBlock / 4);
    const bool inHeap = mappedApart() == before;
    std::free(small);
    returnFreedMemory();
    std::_Exit(inHeap ? 0 : 3);
}

// The sanitizers bring an allocator of their own in place of glibc's malloc:
// mallopt changes nothing there and mallinfo2 reads zeros.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMallocIsGlibcs = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kMallocIsGlibcs = false;
#else
constexpr bool kMallocIsGlibcs = true;
#endif
#else
constexpr bool kMallocIsGlibcs = true;
#endif

TEST(PageMemory, APageSizedBlockAskedForAgainIsStillMappedApart) {
    if (!kMallocIsGlibcs)
        GTEST_SKIP() << "malloc here is the sanitizer's, not glibc's: its mapping threshold and mallinfo2 are not there to test";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(askForPagesAndExit(), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace tomelet
