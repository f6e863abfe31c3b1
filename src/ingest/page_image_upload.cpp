/*
 * Runs one job on a lower-priority thread and carries its failure back to whoever waits. An
 * exception is held in error_, which is read only after the join, while started_ and waited_ keep
 * repeated calls from running the job or throwing twice.
 */
#include "ingest/page_image_upload.h"

#include "platform/core/worker_pool.h"

#include <algorithm>
#include <cerrno>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tomelet {

void lowerThisThreadsPriority(int step) {
    const auto thread = static_cast<id_t>(syscall(SYS_gettid));
    // -1 is also a valid priority, so only errno, cleared first, tells a failure. The new value is
    // capped at 19: 12 plus a step of 10 gives 19.
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, thread);
    if (errno != 0) return;
    (void)setpriority(PRIO_PROCESS, thread, std::min(current + step, 19));
}

PageImageUpload::PageImageUpload(files::WorkFolder folder, std::function<void(std::stop_token)> work)
    : folder_(std::move(folder)), work_(std::move(work)) {}

void PageImageUpload::start() {
    if (started_) return;
    started_ = true;
    thread_ = spawnThread([this](std::stop_token stop) {
        try {
            lowerThisThreadsPriority(kPageImagePriorityStep);
            work_(stop);
        } catch (...) {
            error_ = std::current_exception();
        }
    });
}

PageImageUpload::~PageImageUpload() { abandon(); }

void PageImageUpload::wait() {
    start();
    if (thread_.joinable()) thread_.join();
    if (waited_) return;
    waited_ = true;
    if (error_) std::rethrow_exception(error_);
}

void PageImageUpload::abandon() noexcept {
    // Work never started stays undone.
    started_ = true;
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
    // A later wait() then returns without throwing the dropped error.
    waited_ = true;
}

} // namespace tomelet
