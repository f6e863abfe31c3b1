// The hit list of one in-book search, built as it is read. The count and
// each hit's pages are known at once; a hit itself (its texts, rectangles
// and identifier) is built the first time it is asked for and kept. A
// reader sees the count and the first screen of a frequent word's tens of
// thousands of hits, and the pages draw the hits they show, so building
// every hit at each search would cost far more than finding them.
// Copies share the hits built. Main actor only, like the store holding it.
#pragma once

#include "reader/native_search_hit.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <span>
#include <vector>

namespace tomelet {

class NativeSearchHits {
public:
    // The lowest and highest page a hit has a fragment on.
    struct PageSpan {
        std::int64_t first = 1;
        std::int64_t last = 1;
    };
    // Builds hit i of the list, in list order.
    using Builder = std::function<NativeSearchHit(std::size_t)>;

    static PageSpan pagesOf(const NativeSearchHit& hit);

    NativeSearchHits() = default;
    // Hits already built, in this order; not explicit, as a list is its hits.
    NativeSearchHits(std::vector<NativeSearchHit> hits);
    // One hit per span, built by `build` when asked for.
    NativeSearchHits(std::vector<PageSpan> spans, Builder build);

    std::size_t size() const { return state_ ? state_->spans.size() : 0; }
    bool empty() const { return size() == 0; }
    // Hit i, built now when it wasn't yet; throws std::out_of_range past the end.
    const NativeSearchHit& at(std::size_t i) const;
    const NativeSearchHit& operator[](std::size_t i) const { return at(i); }
    const PageSpan& pages(std::size_t i) const { return state_->spans.at(i); }
    // The hits with a fragment on `page`, in list order, without building
    // hits elsewhere.
    std::vector<std::size_t> hitsOnPage(std::int64_t page) const;
    // The pages holding at least one hit's span, ascending.
    std::span<const std::int64_t> pagesWithHits() const;
    // How many hits are built so far.
    std::size_t builtCount() const;

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = NativeSearchHit;
        using difference_type = std::ptrdiff_t;
        using pointer = const NativeSearchHit*;
        using reference = const NativeSearchHit&;
        const_iterator() = default;
        const_iterator(const NativeSearchHits* list, std::size_t i) : list_(list), i_(i) {}
        reference operator*() const { return list_->at(i_); }
        pointer operator->() const { return &list_->at(i_); }
        const_iterator& operator++() {
            ++i_;
            return *this;
        }
        const_iterator operator++(int) {
            auto before = *this;
            ++i_;
            return before;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.i_ == b.i_; }

    private:
        const NativeSearchHits* list_ = nullptr;
        std::size_t i_ = 0;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

private:
    struct State {
        std::vector<PageSpan> spans;
        Builder build;
        std::vector<std::unique_ptr<NativeSearchHit>> built;
        // Made on first use: each page of each span with its hit, by page
        // and within a page by hit; the hits spanning too many pages to list.
        bool pagesIndexed = false;
        std::vector<std::int64_t> listedPages;
        std::vector<std::uint32_t> listedHits;
        std::vector<std::uint32_t> wideHits;
        std::vector<std::int64_t> pagesWithHits;
    };
    void indexPages() const;
    std::shared_ptr<State> state_;
};

} // namespace tomelet
