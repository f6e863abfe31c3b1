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

// Whether TOMELET_DOCLING_RUNTIME_SMOKE asks for the self-test: exactly "1".
bool runtimeSelfTestRequested(const char* value);

// The one quit path: raises the application-will-terminate notice, then
// leaves the event loop. Main actor only; a second call does nothing.
void quitApplication();

} // namespace tomelet::app
