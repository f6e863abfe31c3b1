#include "ingest/docling_conversion_task.h"

#include "local/recognised_lines.h"
#include "platform/core/worker_pool.h"

namespace tomelet {

DoclingConversionTask::DoclingConversionTask(LocalDoclingProcessing& docling, std::filesystem::path pdf,
                                             std::string title, std::int64_t pageCount, Progress progress,
                                             std::stop_token runStop)
    : forwardRunStop_(runStop, std::function<void()>([this] { stop_.request_stop(); })) {
    try {
        // The lines are the book's text: a folder only we can enter.
        linesFolder_.emplace("RecognisedLines", "Tomelet-");
        linesFile_ = linesFolder_->path() / "recognised-lines.json";
    } catch (...) {
        linesFolder_.reset();
    }
    thread_ = spawnThread([this, &docling, pdf = std::move(pdf), title = std::move(title), pageCount,
                           progress = std::move(progress)] {
        try {
            // The processor calls this on the main actor already.
            auto forward = [&](const std::string& message) {
                if (progress) progress({PipelineProgressStage::pages, 0, pageCount, message});
            };
            result_ = linesFile_.empty()
                          ? docling.convert(pdf, title, forward, stop_.get_token())
                          : docling.convertUsingRecognisedLines(pdf, title, linesFile_, forward, stop_.get_token());
        } catch (...) {
            error_ = std::current_exception();
        }
        ended_->store(true);
    });
}

DoclingConversionTask::~DoclingConversionTask() {
    if (!taken_) cancelAndDiscard();
}

bool DoclingConversionTask::writeLinesOnce(const std::vector<LocalPageAnalysisResult>& pages) noexcept {
    std::lock_guard lock(linesMutex_);
    if (linesWritten_ || linesFile_.empty()) return true;
    try {
        writeRecognisedLines(linesFile_, pages);
        linesWritten_ = true;
    } catch (...) {
        // Written whole or not at all: the conversion goes on waiting.
        linesError_ = std::current_exception();
    }
    return linesWritten_;
}

void DoclingConversionTask::handOverRecognisedLines(const std::vector<LocalPageAnalysisResult>& pages) noexcept {
    // Without the page lines an empty list still lets the conversion go on,
    // recognising the pages itself.
    if (!writeLinesOnce(pages)) writeLinesOnce({});
}

LocalDoclingConversion DoclingConversionTask::take() {
    if (!writeLinesOnce({})) {
        // The conversion would wait for ever for a file that can't be written.
        stop_.request_stop();
        if (thread_.joinable()) thread_.join();
        if (result_) result_->removeTemporaryDirectory();
        taken_ = true;
        std::rethrow_exception(linesError_);
    }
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
