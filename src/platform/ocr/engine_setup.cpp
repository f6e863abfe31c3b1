/*
 * Both statics serve the whole process; the silenced flag is a plain bool, so callers must hold
 * the mutex.
 */
#include "platform/ocr/engine_setup.h"

#include <tesseract/baseapi.h>

namespace tomelet::ocr {

std::mutex& engineSetupMutex() {
    static std::mutex mutex;
    return mutex;
}

void silenceEngineChatter(tesseract::TessBaseAPI& api) {
    static bool silenced = false;
    if (silenced) return;
    api.SetVariable("debug_file", "/dev/null");
    silenced = true;
}

} // namespace tomelet::ocr
