/*
 * Worker threads draw pages in a given order and leave each picture, or the exception drawing it
 * threw, in a shared map that callers empty as they ask for pages. One mutex guards that map, the
 * next place to start and the furthest place asked for, while the drawing itself runs unlocked.
 * Each request moves the window forward, which lets waiting threads start further pages.
 */
#include "pagelayout/prefetched_page_layout_images.h"

#include "platform/core/worker_pool.h"

#include <algorithm>

namespace tomelet::pagelayout {

PrefetchedPageLayoutImages::PrefetchedPageLayoutImages(DoclingPageLayoutImageProviding& source,
                                                       std::vector<std::int64_t> order, std::size_t threads,
                                                       std::size_t ahead, std::function<void()> onDrawingThread)
    : source_(source), order_(std::move(order)), ahead_(std::max<std::size_t>(ahead, 1)) {
    for (std::size_t place = 0; place < order_.size(); ++place) positions_.emplace(order_[place], place);
    const std::size_t count = std::min(threads, order_.size());
    for (std::size_t i = 0; i < count; ++i)
        threads_.push_back(spawnThread([this, onDrawingThread](std::stop_token stop) {
            if (onDrawingThread) onDrawingThread();
            draw(stop);
        }));
}

PrefetchedPageLayoutImages::~PrefetchedPageLayoutImages() {
    // Every thread is told to stop before clear() joins the first, so they wind down together.
    for (auto& thread : threads_) thread.request_stop();
    changed_.notify_all();
    threads_.clear();
}

void PrefetchedPageLayoutImages::draw(std::stop_token stop) {
    while (true) {
        std::size_t place = 0;
        {
            std::unique_lock lock(mutex_);
            // With ahead_ 3, places 0 to 2 start before any request; asking for place 0 makes
            // furthest_ 1 and admits place 3.
            if (!changed_.wait(lock, stop, [this] { return next_ >= order_.size() || next_ < furthest_ + ahead_; }))
                return;
            if (next_ >= order_.size()) return;
            place = next_++;
            // The unfinished entry is made under the same lock that advances next_, so a caller
            // finding this place started waits for it instead of taking it as already collected.
            drawn_[place];
        }
        Drawn result;
        try {
            result.jpeg = source_.renderPageJPEG(order_[place]);
        } catch (...) {
            // An exception leaving the thread's function would end the process, so it is kept for
            // the caller.
            result.failure = std::current_exception();
        }
        result.done = true;
        {
            std::lock_guard lock(mutex_);
            // Taken by no one when the page was dropped meanwhile.
            if (auto it = drawn_.find(place); it != drawn_.end()) it->second = std::move(result);
        }
        changed_.notify_all();
    }
}

std::vector<std::uint8_t> PrefetchedPageLayoutImages::renderPageJPEG(std::int64_t page) {
    const auto position = positions_.find(page);
    if (position == positions_.end()) return source_.renderPageJPEG(page);
    const std::size_t place = position->second;
    std::unique_lock lock(mutex_);
    furthest_ = std::max(furthest_, place + 1);
    // Pages far behind the furthest one asked for were passed over by the
    // run (a page without lines is never drawn): their pictures go.
    while (!drawn_.empty() && drawn_.begin()->first + 2 * ahead_ < furthest_ && drawn_.begin()->second.done)
        drawn_.erase(drawn_.begin());
    changed_.notify_all();
    if (place >= next_) {
        // Not started: drawn here, and passed over by the threads.
        if (place == next_) ++next_;
        lock.unlock();
        return source_.renderPageJPEG(page);
    }
    changed_.wait(lock, [&] {
        const auto it = drawn_.find(place);
        return it == drawn_.end() || it->second.done;
    });
    const auto it = drawn_.find(place);
    if (it == drawn_.end()) {
        // Asked for twice: the second asking draws it again.
        lock.unlock();
        return source_.renderPageJPEG(page);
    }
    Drawn taken = std::move(it->second);
    drawn_.erase(it);
    lock.unlock();
    // Wakes another caller waiting for this same page, which finds the entry gone and draws it
    // itself.
    changed_.notify_all();
    if (taken.failure) std::rethrow_exception(taken.failure);
    return std::move(taken.jpeg);
}

} // namespace tomelet::pagelayout
