// The one keyboard-shortcuts window of the application: the reader's
// shortcut list at 440 × 680, made on first opening and raised when opened
// again; closing it frees it.
#pragma once

#include <QPointer>
#include <QWidget>

namespace tomelet {

class Appearance;

class KeyboardShortcutsWindow {
public:
    // The identifier the menu's open-window action names it by.
    static constexpr const char* kIdentifier = "keyboard-shortcuts";
    static constexpr int kWidth = 440;
    static constexpr int kHeight = 680;

    // `appearance` the shared one when null.
    explicit KeyboardShortcutsWindow(Appearance* appearance = nullptr) : appearance_(appearance) {}
    ~KeyboardShortcutsWindow();
    KeyboardShortcutsWindow(const KeyboardShortcutsWindow&) = delete;
    KeyboardShortcutsWindow& operator=(const KeyboardShortcutsWindow&) = delete;

    // Shows the window, made when none is open, and brings it to the front.
    QWidget* show();
    // The open window, or null.
    QWidget* window() const { return window_; }

private:
    Appearance* appearance_;
    QPointer<QWidget> window_;
};

} // namespace tomelet
