/*
 * Turns a reader shortcut into a Qt key sequence. A named key maps through a table, otherwise the
 * character gives the key, and the modifier flags are then added; the overload for an id looks the
 * shortcut up first.
 */
#include "ui/reader/reader_shortcut_key_sequence.h"

namespace tomelet {

namespace {

int qtKey(const ReaderShortcut& shortcut) {
    switch (shortcut.named) {
    case ReaderNamedKey::upArrow: return Qt::Key_Up;
    case ReaderNamedKey::downArrow: return Qt::Key_Down;
    case ReaderNamedKey::leftArrow: return Qt::Key_Left;
    case ReaderNamedKey::rightArrow: return Qt::Key_Right;
    case ReaderNamedKey::pageUp: return Qt::Key_PageUp;
    case ReaderNamedKey::pageDown: return Qt::Key_PageDown;
    case ReaderNamedKey::escape: return Qt::Key_Escape;
    case ReaderNamedKey::f11: return Qt::Key_F11;
    case ReaderNamedKey::none: break;
    }
    // Qt names a printable key by its upper-case character (Key_L, Key_BracketLeft, Key_Plus…).
    const char c = shortcut.character;
    // For example 'l' (108) becomes 108 - 97 + 65 = 76, which is Key_L. The unsigned cast keeps a
    // character outside ASCII from becoming a negative key code.
    return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : static_cast<unsigned char>(c);
}

} // namespace

QKeySequence readerKeySequence(const ReaderShortcut& shortcut) {
    Qt::KeyboardModifiers modifiers;
    // The flags are tested one by one, so they combine freely.
    if (shortcut.modifiers & ReaderShortcut::control) modifiers |= Qt::ControlModifier;
    if (shortcut.modifiers & ReaderShortcut::alt) modifiers |= Qt::AltModifier;
    if (shortcut.modifiers & ReaderShortcut::shift) modifiers |= Qt::ShiftModifier;
    return QKeySequence(QKeyCombination(modifiers, static_cast<Qt::Key>(qtKey(shortcut))));
}

QKeySequence readerKeySequence(const std::string& id) { return readerKeySequence(ReaderShortcut::withId(id)); }

} // namespace tomelet
