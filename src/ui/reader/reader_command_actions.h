// What one reader window offers the menu bar: its actions (each reads the
// window's store when it runs) and a snapshot of the flags that decide which
// menu items are enabled, taken when the value was built.
#pragma once

#include "reader/reader_pdf_coordinator.h"
#include "reader/reader_speech_controller.h"

#include <functional>
#include <optional>

namespace tomelet {

struct ReaderCommandActions {
    using Action = std::function<void()>;

    Action activateSearch;
    Action nextPage;
    Action previousPage;
    Action goToFirstPage;
    Action goToLastPage;
    Action goToPage;
    Action goBack;
    Action goForward;
    bool canGoBack = false;
    bool canGoForward = false;
    // A document is shown and no sheet of the window is open.
    bool canTurnPages = false;
    Action toggleBookmark;
    // None when the book has no sections to list.
    std::optional<Action> showContents;
    Action toggleNotebook;
    ReaderSpeechController::State speechState = ReaderSpeechController::State::idle;
    Action toggleSpeech;
    Action stopSpeech;
    Action nextSentence;
    Action previousSentence;
    bool rulerEnabled = false;
    Action toggleRuler;
    Action rulerNextLine;
    Action rulerPreviousLine;
    std::function<void(ReaderZoomAction)> zoom;
};

} // namespace tomelet
