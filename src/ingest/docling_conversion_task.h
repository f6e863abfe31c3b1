// The Docling conversion of a whole PDF, run on a thread of its own beside
// the page stage of an import or reprocessing. It stops when the run is
// cancelled or when the run cancels it alone (after failed pages); it never
// outlives its owner, and a conversion nobody took has its folder removed.
#pragma once

#include "local/local_docling_processor.h"
#include "model/processing_results.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

namespace tomelet {

class DoclingConversionTask {
public:
    // (completed, total, message), called on the main actor.
    using Progress = std::function<void(std::int64_t, std::int64_t, const std::string&)>;

    // Starts converting at once; `runStop` is the run's own token.
    DoclingConversionTask(LocalDoclingProcessing& docling, std::filesystem::path pdf, std::string title,
                          std::int64_t pageCount, Progress progress, std::stop_token runStop);
    // Cancels and waits as cancelAndDiscard does, unless the conversion was taken.
    ~DoclingConversionTask();
    DoclingConversionTask(const DoclingConversionTask&) = delete;
    DoclingConversionTask& operator=(const DoclingConversionTask&) = delete;

    // Waits for the conversion and hands it over, or throws its error.
    LocalDoclingConversion take();
    // Cancels the conversion and waits for it to end; a conversion that
    // finished anyway has its folder removed. Never fails.
    void cancelAndDiscard() noexcept;

private:
    std::stop_source stop_;
    std::stop_callback<std::function<void()>> forwardRunStop_;
    std::optional<LocalDoclingConversion> result_;
    std::exception_ptr error_;
    bool taken_ = false;
    std::jthread thread_;
};

} // namespace tomelet
