// How a reading rate is named on screen and to a screen reader: "1.25×"
// and "1.25倍の速さ", the factor in the current locale's digits.
#pragma once

#include "reader/reader_speech_controller.h"

#include <string>

namespace tomelet {

// The factor with zero to two fraction digits, then "×": 0.75×, 1×, 2×.
std::string title(ReaderSpeechRate rate);
// The same number followed by "倍の速さ" (localised).
std::string spokenTitle(ReaderSpeechRate rate);
// The rate a stored value shows as: the one with that factor, else normal.
ReaderSpeechRate readerSpeechRateShown(double stored);

} // namespace tomelet
