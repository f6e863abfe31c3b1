// Japanese text in one family with its own bold, whatever the locale. The
// interface font names no Japanese family, so fontconfig picks a fallback
// per script by the locale's language: under C.UTF-8 or en_US.UTF-8 a bold
// label took its kana from one family and its kanji from another that has
// no bold, two weights in one word. Main thread, after the application is
// made.
#pragma once

#include <QString>

namespace tomelet {

// The Japanese family the interface falls back to for the characters its
// own font lacks: the first installed of the ones with a bold of their own,
// else an empty string.
QString interfaceJapaneseFamily();

// Adds that family to the application font's families, after its own.
void useJapaneseFamilyForJapaneseText();

} // namespace tomelet
