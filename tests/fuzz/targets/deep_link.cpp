#include "fuzz_target.h"
#include "model/deep_link.h"

// A link that reads must name a UUID book and a page of at least 1, and the
// link written back for that book and page must lead to the same place.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tomelet;
    const auto target = parseDeepLink(fuzz::bytes(data, size));
    if (!target) return 0;
    if (target->pageNumber < 1) __builtin_trap();
    if (target->query && target->query->empty()) __builtin_trap();
    const auto again = parseDeepLink(bookPageDeepLink(target->bookId, target->pageNumber));
    if (!again || again->bookId != target->bookId || again->pageNumber != target->pageNumber) __builtin_trap();
    return 0;
}
