#include "ingest/docling_conversion_task.h"

#include "platform/core/worker_pool.h"

namespace tomelet {

DoclingConversionTask::DoclingConversionTask(LocalDoclingProcessing& docling, std::filesystem::path pdf,
                                             std::string title, std::int64_t pageCount, Progress progress,
                                             std::stop_token runStop)
    : forwardRunStop_(runStop, std::function<void()>([this] { stop_.request_stop(); })) {
    thread_ = spawnThread([this, &docling, pdf = std::move(pdf), title = std::move(title), pageCount,
                           progress = std::move(progress)] {
        try {
            // The processor calls this on the main actor already.
            auto forward = [&](const std::string& message) {
                if (progress) progress(0, pageCount, message);
            };
            result_ = docling.convert(pdf, title, forward, stop_.get_token());
        } catch (...) {
            error_ = std::current_exception();
        }
    });
}

DoclingConversionTask::~DoclingConversionTask() {
    if (!taken_) cancelAndDiscard();
}

LocalDoclingConversion DoclingConversionTask::take() {
    if (thread_.joinable()) thread_.join();
    taken_ = true;
    if (error_) std::rethrow_exception(error_);
    return *result_;
}

void DoclingConversionTask::cancelAndDiscard() noexcept {
    stop_.request_stop();
    if (thread_.joinable()) thread_.join();
    if (result_ && !taken_) result_->removeTemporaryDirectory();
    taken_ = true;
}

} // namespace tomelet
