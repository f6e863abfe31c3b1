// What the read-aloud bar shows and how, as plain values: the controls while
// reading is under way, the message while idle with one, nothing otherwise;
// one row when it fits, two otherwise; the page being read; and whether the
// ruler's stepper may show beside it.
#pragma once

#include "reader/reader_speech_controller.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tomelet {

enum class ReaderSpeechBarContent { none, controls, message };

// Controls while playing or paused; a message only while idle.
ReaderSpeechBarContent readerSpeechBarContent(ReaderSpeechController::State state,
                                              const std::optional<std::string>& message);

enum class ReaderSpeechBarArrangement { wide, narrow };

// The wide row when its natural width fits the width there is.
ReaderSpeechBarArrangement readerSpeechBarArrangement(int wideWidth, int availableWidth);

// "12 / 240ページ" and, for a screen reader, "12ページを読み上げています".
std::string readerSpeechPageStatus(std::int64_t pageNumber, std::int64_t pageCount);
std::string readerSpeechPageStatusAccessibleName(std::int64_t pageNumber);

// The ruler's stepper: only with the ruler on, nothing read aloud, a book
// open and the window's controls shown.
bool readerRulerStepperVisible(bool rulerEnabled, ReaderSpeechController::State state, bool hasDocument,
                               bool chromeHidden);

} // namespace tomelet
