/*
 * Pure functions that turn the speech state, its message and the window's measurements into what
 * the read-aloud bar displays; they keep nothing between calls.
 */
#include "reader/reader_speech_bar_content.h"

#include "platform/core/localization.h"

namespace tomelet {

ReaderSpeechBarContent readerSpeechBarContent(ReaderSpeechController::State state,
                                              const std::optional<std::string>& message) {
    if (state != ReaderSpeechController::State::idle) return ReaderSpeechBarContent::controls;
    // Only the optional is tested, so an empty string that is present still counts as a message.
    return message ? ReaderSpeechBarContent::message : ReaderSpeechBarContent::none;
}

ReaderSpeechBarArrangement readerSpeechBarArrangement(int wideWidth, int availableWidth) {
    // Equal widths still fit: a row of 400 in 400 is wide, one of 401 is narrow.
    return wideWidth <= availableWidth ? ReaderSpeechBarArrangement::wide : ReaderSpeechBarArrangement::narrow;
}

std::string readerSpeechPageStatus(std::int64_t pageNumber, std::int64_t pageCount) {
    return localizedFormat("%lld / %lldページ", {pageNumber, pageCount});
}

std::string readerSpeechPageStatusAccessibleName(std::int64_t pageNumber) {
    return localizedFormat("%lldページを読み上げています", {pageNumber});
}

bool readerRulerStepperVisible(bool rulerEnabled, ReaderSpeechController::State state, bool hasDocument,
                               bool chromeHidden) {
    return rulerEnabled && state == ReaderSpeechController::State::idle && hasDocument && !chromeHidden;
}

} // namespace tomelet
