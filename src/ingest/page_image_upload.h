// The page images' WebP encoding and their upload with the page manifest, run
// on a thread of their own once the pages are read, beside the conversion's
// layout of the pages and the stages after it; the import waits for the
// upload only before the book is stored. The encoding takes every core it is
// given for seconds (minutes on a long book) and nothing waits for it before
// the end, while the conversion takes the cores it can and the stages after
// it use one: the work, and the encoding program it starts, run at a lower
// priority (kPageImagePriorityStep), so that the encoding takes the cores
// those leave idle rather than halving theirs. The work folder of the page
// images is held until the work ends.
#pragma once

#include "platform/core/files.h"

#include <exception>
#include <functional>
#include <optional>
#include <stop_token>
#include <thread>

namespace tomelet {

// How far below the import's own priority the work runs (a nice value step).
// Seen on 30 pages of bench/import/make-scanned-book.py's manual on six cores:
// at the same priority the encoding held two of the six cores for the whole
// of the conversion's layout, which the rest of the import waits for.
constexpr int kPageImagePriorityStep = 10;

// Lowers the calling thread's priority by `step`; the processes it starts
// inherit it. A priority that can't be changed stays as it is.
void lowerThisThreadsPriority(int step);

class PageImageUpload {
public:
    // The folder is removed when the work has ended and this is destroyed.
    PageImageUpload(files::WorkFolder folder, std::function<void(std::stop_token)> work);
    // Abandons the work as abandon() does unless it was waited for.
    ~PageImageUpload();
    PageImageUpload(const PageImageUpload&) = delete;
    PageImageUpload& operator=(const PageImageUpload&) = delete;

    // Starts the work on a thread of its own; only the first call counts.
    void start();
    // Waits for the work to end (started first if it was not) and throws what
    // it threw, once.
    void wait();
    // Asks the work to stop, waits for it to end and drops its failure: for a
    // run that ends anyway. Never fails.
    void abandon() noexcept;

private:
    std::optional<files::WorkFolder> folder_;
    std::function<void(std::stop_token)> work_;
    std::exception_ptr error_;
    bool started_ = false;
    bool waited_ = false;
    std::jthread thread_;
};

} // namespace tomelet
