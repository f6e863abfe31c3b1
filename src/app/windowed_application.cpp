#include "app/windowed_application.h"

#include "diagnostics/activity_log.h"
#include "diagnostics/crash_reporting.h"
#include "local/local_docling_processor.h"
#include "platform/core/app_language.h"
#include "platform/core/application_termination.h"
#include "platform/core/error.h"
#include "platform/core/info_dictionary.h"
#include "platform/core/worker_pool.h"
#include "platform/dbus/launch_uris.h"
#include "platform/dbus/single_instance.h"
#include "platform/log/performance_trace.h"
#include "ui/qt/qt_main_actor.h"

#include <QApplication>
#include <QGuiApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace tomelet::app {

namespace {

int gSignalSocket[2] = {-1, -1};

void onTerminationSignal(int signal) {
    int saved = errno;
    char byte = static_cast<char>(signal);
    [[maybe_unused]] ssize_t written = ::write(gSignalSocket[0], &byte, 1);
    errno = saved;
}

// SIGTERM and SIGINT reach the event loop through a socket pair, so the quit
// path runs on the main actor like every other quit.
std::unique_ptr<QSocketNotifier> watchTerminationSignals() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, gSignalSocket) != 0) return nullptr;
    auto notifier = std::make_unique<QSocketNotifier>(gSignalSocket[1], QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(), [] {
        char bytes[16];
        while (::read(gSignalSocket[1], bytes, sizeof bytes) > 0) {
        }
        quitApplication();
    });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    return notifier;
}

std::string launchVersion() {
    return InfoDictionary::shared()->string("CFBundleShortVersionString").value_or("unknown");
}

// The activity-log entry of every windowed launch; the file work runs off
// the main actor and a failure loses only the entry.
void logLaunch() {
    LogMetadata metadata{{"version", launchVersion()}};
    spawnDetached([metadata] {
        TomeletActivityLog::shared().log(TomeletLogLevel::info, "app", "app.launched", "Tomelet launched",
                                         std::nullopt, std::nullopt, metadata);
    });
}

// Checks the document runtime and ends the process with its outcome.
void runDoclingRuntimeSelfTest() {
    spawnDetached([] {
        std::optional<std::string> failure;
        try {
            LocalDoclingProcessor::shared().verifyRuntime();
        } catch (const Error& error) {
            failure = error.description();
        } catch (const std::exception& error) {
            failure = error.what();
        }
        MainActor::shared().post([failure] {
            if (failure) {
                std::fprintf(stderr, "embedded-docling-runtime-failed: %s\n", failure->c_str());
                std::fflush(stderr);
                QCoreApplication::exit(1);
            } else {
                std::fprintf(stdout, "embedded-docling-runtime-ok\n");
                std::fflush(stdout);
                QCoreApplication::exit(0);
            }
        });
    });
}

} // namespace

bool runtimeSelfTestRequested(const char* value) { return value && std::strcmp(value, "1") == 0; }

void quitApplication() {
    static bool quitting = false;
    if (quitting) return;
    quitting = true;
    applicationWillTerminate().emit();
    QCoreApplication::quit();
}

int runWindowedApplication(int argc, char** argv) {
    QApplication application(argc, argv);
    // The reader's palettes are drawn for Fusion.
    QApplication::setStyle(QStringLiteral("Fusion"));
    QGuiApplication::setDesktopFileName(QStringLiteral("app.tomelet"));
    QCoreApplication::setApplicationName(QStringLiteral("Tomelet"));

    // A later launch ends here, before anything of its own starts: the
    // running instance takes its files and links. The self-test runs beside
    // a running instance without touching the bus.
    const bool selfTest = runtimeSelfTestRequested(std::getenv("TOMELET_DOCLING_RUNTIME_SMOKE"));
    std::unique_ptr<dbus::SingleInstance> singleInstance;
    if (!selfTest) {
        // The intake of windows takes these over once it exists; until then
        // a forwarded launch is answered and has nothing to open.
        singleInstance = std::make_unique<dbus::SingleInstance>(dbus::SingleInstance::Handlers{});
        std::vector<std::string> arguments;
        for (const QString& argument : QCoreApplication::arguments().mid(1)) arguments.push_back(argument.toStdString());
        switch (singleInstance->claimOrForward(dbus::launchURIs(arguments))) {
        case dbus::SingleInstance::Outcome::forwarded: return 0;
        case dbus::SingleInstance::Outcome::notAnswering: return 1;
        case dbus::SingleInstance::Outcome::owner:
        case dbus::SingleInstance::Outcome::alone: break;
        }
    }

    QtMainActor mainActor;
    MainActor::setShared(&mainActor);
    PerformanceTrace::markSinceLaunch("LaunchAppInit", "");
    applyLaunchLanguage();
    startCrashReporting();
    mainActor.post(logLaunch);
    if (selfTest) mainActor.post(runDoclingRuntimeSelfTest);
    auto signalWatch = watchTerminationSignals();
    // Closing the last window quits through the same path as SIGTERM.
    QApplication::setQuitOnLastWindowClosed(false);
    QObject::connect(&application, &QGuiApplication::lastWindowClosed, &application, [] { quitApplication(); });

    int code = QApplication::exec();
    MainActor::setShared(nullptr);
    return code;
}

} // namespace tomelet::app
