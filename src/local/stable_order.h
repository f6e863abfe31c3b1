// Stable sorting with comparisons that are not strict weak orders (line orders
// with a tolerance): std::sort and std::stable_sort are undefined for those;
// this merge sort only ever compares and moves elements inside the range, so
// it always ends with a permutation, and with the expected order whenever the
// comparison is consistent on the elements at hand.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace tomelet {

// Sorts `items` so that no element comes after one it is "less" than, as far
// as merging runs allows: insertion sort on short runs, then bottom-up merges;
// elements that compare equal keep their order.
template <class T, class Less>
void stableSortWith(std::vector<T>& items, Less less) {
    constexpr std::size_t kRun = 20;
    const std::size_t n = items.size();
    if (n < 2) return;
    for (std::size_t start = 0; start < n; start += kRun) {
        const std::size_t end = std::min(start + kRun, n);
        for (std::size_t i = start + 1; i < end; ++i) {
            std::size_t j = i;
            while (j > start && less(items[j], items[j - 1])) {
                std::swap(items[j], items[j - 1]);
                --j;
            }
        }
    }
    std::vector<T> buffer;
    buffer.reserve(n);
    for (std::size_t width = kRun; width < n; width *= 2) {
        for (std::size_t left = 0; left + width < n; left += 2 * width) {
            const std::size_t middle = left + width;
            const std::size_t right = std::min(left + 2 * width, n);
            buffer.clear();
            std::size_t a = left;
            std::size_t b = middle;
            while (a < middle && b < right) {
                // Take from the right run only when strictly less: stability.
                if (less(items[b], items[a])) {
                    buffer.push_back(std::move(items[b++]));
                } else {
                    buffer.push_back(std::move(items[a++]));
                }
            }
            while (a < middle) buffer.push_back(std::move(items[a++]));
            while (b < right) buffer.push_back(std::move(items[b++]));
            std::move(buffer.begin(), buffer.end(), items.begin() + static_cast<std::ptrdiff_t>(left));
        }
    }
}

} // namespace tomelet
