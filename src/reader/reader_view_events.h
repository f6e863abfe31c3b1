// Input events of the reader's page view as plain values, so the key and
// click rules run without a window system.
#pragma once

#include "reader/pdf_page_view.h"

#include <cstdint>

namespace tomelet {

// Modifier keys held during an event. Caps Lock and the function and keypad
// flags are not modifiers for the reader's rules.
enum ReaderModifier : std::uint8_t {
    readerModifierShift = 1 << 0,
    readerModifierControl = 1 << 1,
    readerModifierOption = 1 << 2,
    readerModifierCommand = 1 << 3,
};
using ReaderModifiers = std::uint8_t;

struct ReaderKeyEvent {
    enum class Key { leftArrow, rightArrow, other };
    Key key = Key::other;
    ReaderModifiers modifiers = 0;
    // The event belongs to the window that shows the view.
    bool inViewWindow = true;
    // A text field or an editable text view has the keyboard focus.
    bool textInputHasFocus = false;
};

// A primary-button press as the click recognisers see it.
struct ReaderMouseDown {
    PdfPoint location; // view points
    int clickCount = 1;
    bool primaryButton = true;
};

// A recognised click: its place and the modifiers held when it ended.
struct ReaderClick {
    PdfPoint location; // view points
    ReaderModifiers modifiers = 0;
};

// The annotation under a view point decides whether a click follows a link.
// `linkSubtypeCounts`: a plain link annotation without URL or action counts.
bool readerClickHitsLink(const PdfPageView& view, PdfPoint location, bool linkSubtypeCounts);

} // namespace tomelet
