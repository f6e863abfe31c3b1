// Leptonica, under Tesseract, writes its own warnings ("Error in
// boxClipToRectangle: box outside rectangle") straight to standard error,
// where the command line promises only its own "tomelet: " lines. These
// route them elsewhere for the whole process.
#pragma once

#include <functional>
#include <string>

namespace tomelet::ocr {

// Every Leptonica message from now on goes to `sink` (one line, without its
// line break) instead of standard error. `sink` may be called on any thread.
void routeLeptonicaMessages(std::function<void(const std::string&)> sink);

} // namespace tomelet::ocr
