// A window's size and place kept between runs, as desktop applications keep
// them: saved under a settings key whenever the window is moved, resized,
// hidden or closed, and given back the next time a window of that key opens
// (a reader window per book, the library window). Main thread only.
#pragma once

#include <QSize>

#include <memory>
#include <string>

class QWidget;

namespace tomelet {

class Settings;

// Gives `window` the geometry saved under `key`, else `fallback` as its size,
// and saves its geometry under `key` from now on. With no settings given,
// the user's own.
void keepWindowGeometry(QWidget& window, const std::string& key, QSize fallback,
                        std::shared_ptr<Settings> settings = nullptr);

// The settings key of the reader window of a book, and of the library window.
std::string readerWindowGeometryKey(const std::string& bookId);
inline constexpr const char* kLibraryWindowGeometryKey = "windowGeometry.library";

} // namespace tomelet
