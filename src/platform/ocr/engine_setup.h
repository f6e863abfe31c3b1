// What every Tesseract engine of the process shares while it is set up or
// ended. Internal to the recognizers of this folder.
#pragma once

#include <mutex>

namespace tesseract {
class TessBaseAPI;
}

namespace tomelet::ocr {

// The engine keeps some parameters ("debug_file" among them) process-wide, and
// setting up or ending an engine writes them: two workers starting at once
// would write the same memory. Recognition itself touches only its own engine.
std::mutex& engineSetupMutex();

// Keeps the engine's progress chatter ("Detected N diacritics") out of
// stderr. The setting is process-wide and read by every engine as it
// recognises, so it is written once, by the first engine set up, under the
// setup mutex.
void silenceEngineChatter(tesseract::TessBaseAPI& api);

} // namespace tomelet::ocr
