// The page pictures of a page-layout run drawn ahead of the workers that show
// them to the language model. The run asks for a page's picture only when a
// worker takes the page, and as many workers as requests the model is sent at
// once: on a scanned book each picture takes longer to draw (a whole page's
// scan decoded and scaled) than a nearby model takes to answer, and the run
// would be bound by drawing one or two pages at a time. Here the pages are
// drawn in the order the run hands them out, by threads of their own, at most
// a fixed number of pages past the furthest one asked for.
#pragma once

#include "pagelayout/docling_page_layout_image_renderer.h"

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace tomelet::pagelayout {

class PrefetchedPageLayoutImages final : public DoclingPageLayoutImageProviding {
public:
    // Draws the pages of `order` (page numbers from 1, in the order the run
    // takes them) with `source`, which must draw several pages at once, on
    // `threads` threads; `ahead` pages at most are drawn past the furthest
    // page asked for. `onDrawingThread` is run first on each drawing thread
    // (its priority lowered, say).
    PrefetchedPageLayoutImages(DoclingPageLayoutImageProviding& source, std::vector<std::int64_t> order,
                               std::size_t threads, std::size_t ahead, std::function<void()> onDrawingThread = {});
    // The pages in the order they are drawn.
    const std::vector<std::int64_t>& order() const { return order_; }
    // Stops drawing and waits for the pages being drawn.
    ~PrefetchedPageLayoutImages() override;
    PrefetchedPageLayoutImages(const PrefetchedPageLayoutImages&) = delete;
    PrefetchedPageLayoutImages& operator=(const PrefetchedPageLayoutImages&) = delete;

    std::int64_t longEdge() const override { return source_.longEdge(); }
    // The page's picture as `source` draws it, or its failure; a page not in
    // the order, or not started yet, is drawn by the caller.
    std::vector<std::uint8_t> renderPageJPEG(std::int64_t page) override;

private:
    struct Drawn {
        std::vector<std::uint8_t> jpeg;
        std::exception_ptr failure;
        bool done = false;
    };
    void draw(std::stop_token stop);

    DoclingPageLayoutImageProviding& source_;
    const std::vector<std::int64_t> order_;
    std::map<std::int64_t, std::size_t> positions_; // page → its place in the order
    const std::size_t ahead_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::size_t next_ = 0;     // the place of the next page to start drawing
    std::size_t furthest_ = 0; // one past the place of the furthest page asked for
    std::map<std::size_t, Drawn> drawn_; // by place: started and not yet taken
    std::vector<std::jthread> threads_;
};

} // namespace tomelet::pagelayout
