// One Tesseract engine kept loaded in this process that reads gray page
// images into the tab-separated table the `tesseract` program writes with
// its "tsv" configuration: a header line, then one row per page, block,
// paragraph, line and word with its box and confidence. Reading in process
// spares each page the program's start and the loading of its language data.
// One call at a time; an engine per thread that reads.
#pragma once

#include "platform/ocr/text_recognizer.h"

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace tomelet::ocr {

class TSVRecognizer {
public:
    // Loads `language` with the engine's default mode, as the program does;
    // throws TextRecognitionError (unavailable) when the data can't be loaded.
    explicit TSVRecognizer(const std::string& language);
    ~TSVRecognizer();
    TSVRecognizer(const TSVRecognizer&) = delete;
    TSVRecognizer& operator=(const TSVRecognizer&) = delete;

    // The table of `image` read in page segmentation mode `mode` at
    // `resolution` pixels per inch; nothing when the image is empty, the
    // engine fails, the reading runs past `timeLimit` or `stop` is requested.
    std::optional<std::string> recognize(const GrayImageView& image, int mode, std::chrono::milliseconds timeLimit,
                                         std::stop_token stop = {}, int resolution = 300);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tomelet::ocr
