// The Docling conversion of a whole PDF, run on a thread of its own beside
// the page stage of an import or reprocessing. The page stage hands over the
// lines it recognised, and the conversion lays out the pages without a text
// layer from them instead of recognising those pages a second time. It stops
// when the run is cancelled or when the run cancels it alone (after failed
// pages); it never outlives its owner, and a conversion nobody took has its
// folder removed.
#pragma once

#include "diagnostics/pipeline_stage.h"
#include "local/local_docling_processor.h"
#include "local/local_page_analysis_worker.h"
#include "model/processing_results.h"
#include "platform/core/files.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace tomelet {

class DoclingConversionTask {
public:
    // Reports of the pages' part of the run, called on the main actor.
    using Progress = PipelineProgressSink;

    // Starts converting at once; `runStop` is the run's own token. When no
    // folder for the recognised lines can be made, the conversion recognises
    // its pages itself.
    DoclingConversionTask(LocalDoclingProcessing& docling, std::filesystem::path pdf, std::string title,
                          std::int64_t pageCount, Progress progress, std::stop_token runStop);
    // Cancels and waits as cancelAndDiscard does, unless the conversion was taken.
    ~DoclingConversionTask();
    DoclingConversionTask(const DoclingConversionTask&) = delete;
    DoclingConversionTask& operator=(const DoclingConversionTask&) = delete;

    // Gives the conversion the lines of the analysed pages; only the first
    // call counts. When they can't be written the conversion recognises its
    // pages itself. Never fails.
    void handOverRecognisedLines(const std::vector<LocalPageAnalysisResult>& pages) noexcept;
    // Waits for the conversion and hands it over, or throws its error. Without
    // lines handed over, the conversion recognises its pages itself; when not
    // even that can be told to it, the conversion is cancelled and the file
    // error thrown.
    LocalDoclingConversion take();
    // Cancels the conversion and waits for it to end; a conversion that
    // finished anyway has its folder removed. Never fails.
    void cancelAndDiscard() noexcept;

    // Set once the conversion has ended, whichever way; held by whoever paces
    // work beside it (and may outlive this task).
    std::shared_ptr<const std::atomic<bool>> endedFlag() const { return ended_; }

    // Where the recognised lines are written (empty without a folder for them).
    const std::filesystem::path& recognisedLinesFile() const { return linesFile_; }

private:
    // Writes `pages` (none: an empty list) unless something was written
    // already; whether the file is there.
    bool writeLinesOnce(const std::vector<LocalPageAnalysisResult>& pages) noexcept;

    std::optional<files::WorkFolder> linesFolder_;
    std::filesystem::path linesFile_;
    std::mutex linesMutex_;
    bool linesWritten_ = false;
    std::exception_ptr linesError_;
    std::stop_source stop_;
    std::stop_callback<std::function<void()>> forwardRunStop_;
    std::optional<LocalDoclingConversion> result_;
    std::exception_ptr error_;
    bool taken_ = false;
    std::shared_ptr<std::atomic<bool>> ended_ = std::make_shared<std::atomic<bool>>(false);
    std::jthread thread_;
};

} // namespace tomelet
