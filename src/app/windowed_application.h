// The start-up of the window application, up to where its windows are
// built: the single-instance step, the main actor, the launch mark, the
// interface language, crash reporting, the "app.launched" entry, the optional
// runtime self-test, and the one quit path taken on SIGTERM, SIGINT and the
// closing of the last window.
#pragma once

#include <string>
#include <string_view>

namespace tomelet::app {

// Runs the window application; returns the process exit code.
int runWindowedApplication(int argc, char** argv);

// Whether Qt can reach a window system with these values of
// QT_QPA_PLATFORM, DISPLAY and WAYLAND_DISPLAY (null: unset): an X11 or
// Wayland platform needs its display; offscreen and the other platforms none.
bool windowSystemReachable(const char* platform, const char* display, const char* waylandDisplay);

// Whether TOMELET_DOCLING_RUNTIME_SMOKE asks for the self-test: exactly "1".
bool runtimeSelfTestRequested(const char* value);

// The one quit path: raises the application-will-terminate notice, then
// leaves the event loop. Main actor only; a second call does nothing.
void quitApplication();

} // namespace tomelet::app
