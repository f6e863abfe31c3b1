// The one QApplication of a UI test program, made before the first test, and
// the screenshot helper that writes a widget as a PNG for review.
#pragma once

#include <QWidget>

#include <filesystem>
#include <optional>
#include <string>

namespace tomelet::testing {

// Processes pending Qt events (layouts, deferred deletes).
void processQtEvents();

// One notch of a real mouse wheel (downwards) over the centre of `widget`,
// delivered as the display server's would be: the application may give the
// focus for it and passes it on to the parents while nobody takes it.
void wheelOver(QWidget& widget, int notches = 1);

// Grabs `widget` (laid out at its current size) and writes <dir>/<name>.png
// when TOMELET_SCREENSHOT_DIR names a folder; returns the file written. On a
// real display a shown window is also taken from the screen (<name>-screen.png).
std::optional<std::filesystem::path> saveScreenshot(QWidget& widget, const std::string& name);

} // namespace tomelet::testing
