#include "app/windowed_application.h"

#include "diagnostics/activity_log.h"
#include "diagnostics/crash_reporting.h"
#include "local/local_docling_processor.h"
#include "local/page_memory.h"
#include "platform/core/app_language.h"
#include "platform/core/application_termination.h"
#include "platform/core/error.h"
#include "platform/core/files.h"
#include "platform/core/info_dictionary.h"
#include "platform/core/localization.h"
#include "platform/core/worker_pool.h"
#include "platform/dbus/launch_uris.h"
#include "platform/dbus/single_instance.h"
#include "platform/log/performance_trace.h"
#include "account/authentication_store.h"
#include "ingest/tomelet_import_queue_store.h"
#include "library/figure_description_queue.h"
#include "library/import_queue_runner.h"
#include "library/library_store.h"
#include "reader/reader_window_router.h"
#include "ui/app/app_intake.h"
#include "ui/app/keyboard_shortcuts_window.h"
#include "ui/app/main_window.h"
#include "ui/app/reader_window_manager.h"
#include "ui/qt/application_icon.h"
#include "ui/qt/japanese_font.h"
#include "ui/qt/qt_main_actor.h"
#include "ui/qt/window_geometry.h"
#include "ui/qt/qt_translations.h"
#include "ui/reader/tomelet_commands.h"
#include "ui/shell/openai_settings_view.h"

#include <QApplication>
#include <QPointer>
#include <QGuiApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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

// The files and links of this launch for the intake: the "--import-path"
// file is left to the library's own launch step, which queues it.
std::vector<std::string> ownLaunchURIs(const std::vector<std::string>& arguments) {
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "--import-path") {
            ++i;
            continue;
        }
        rest.push_back(arguments[i]);
    }
    return dbus::launchURIs(rest);
}

// The three state objects of a run and every window built on them; made
// once, after the start-up steps, and kept until the event loop ends.
class ApplicationWindows {
public:
    ApplicationWindows()
        : readerWindows_(library_, authentication_, router_, menuActions()),
          intake_({library_, authentication_, router_,
                   [this](const ReaderWindowIdentity& identity) { readerWindows_.open(identity); }}) {
        readerWindows_.setIntake(&intake_);
        showMainWindow();
    }

    ~ApplicationWindows() {
        delete settings_.data();
        delete main_.data();
    }

    AppIntake& intake() { return intake_; }

    // Brings the main window forward, building it again when it was closed.
    void showMainWindow() {
        if (!main_) {
            main_ = new TomeletMainWindow(library_, authentication_, router_, intake_, menuActions());
            main_->setAttribute(Qt::WA_DeleteOnClose);
            keepWindowGeometry(*main_, kLibraryWindowGeometryKey, QSize(1100, 760));
        }
        main_->show();
        main_->raise();
        main_->activateWindow();
    }

private:
    AppMenuActions menuActions() {
        return {[this] { showSettings(); }, [] { quitApplication(); }, &commands_, [this] { showMainWindow(); }};
    }

    // The windows the reader's menus open by identifier.
    void openWindow(const std::string& identifier) {
        if (identifier == KeyboardShortcutsWindow::kIdentifier) shortcuts_.show();
    }

    // The one Settings window.
    void showSettings() {
        if (!settings_) {
            OpenAISettingsViewDependencies dependencies;
            dependencies.language.hasUnfinishedWork = [this] {
                return library_.isImporting.get() || library_.hasActiveQueueItem() ||
                       FigureDescriptionQueue::shared().unfinishedItemCount() > 0;
            };
            dependencies.language.quit = [] { quitApplication(); };
            settings_ = new OpenAISettingsView(std::move(dependencies));
            settings_->setAttribute(Qt::WA_DeleteOnClose);
            settings_->setWindowTitle(QString::fromStdString(localized("設定")));
            settings_->resize(620, 720);
        }
        settings_->show();
        settings_->raise();
        settings_->activateWindow();
    }

    LibraryStore library_;
    AuthenticationStore authentication_;
    ReaderWindowRouter router_;
    KeyboardShortcutsWindow shortcuts_;
    // One set of reader commands in every window's menu bar; outlives the windows.
    TomeletCommands commands_{[this](const std::string& identifier) { openWindow(identifier); }};
    ReaderWindowManager readerWindows_;
    AppIntake intake_;
    QPointer<TomeletMainWindow> main_;
    QPointer<QWidget> settings_;
};

} // namespace

bool windowSystemReachable(const char* platform, const char* display, const char* waylandDisplay) {
    const auto set = [](const char* value) { return value && *value; };
    if (!set(platform)) return set(display) || set(waylandDisplay);
    // A list ("wayland;xcb") is tried in order: one reachable entry is enough.
    std::string_view list(platform);
    while (!list.empty()) {
        const auto end = std::min(list.find(';'), list.size());
        const auto name = list.substr(0, end);
        list.remove_prefix(std::min(end + 1, list.size()));
        if (name.starts_with("xcb")) {
            if (set(display)) return true;
        } else if (name.starts_with("wayland")) {
            if (set(waylandDisplay)) return true;
        } else if (!name.empty()) {
            return true;  // offscreen, minimal, vnc, eglfs, …
        }
    }
    return false;
}

namespace {

QtMessageHandler startupPreviousHandler = nullptr;

// While the application object connects to the window system: a display
// that is named but can't be reached (DISPLAY naming a server that isn't
// running) ends Qt with a fatal message and an abort after its own lines;
// it is said in one line of ours and status 1 instead, as for no display.
// Qt's lines about its platform plugins are held back meanwhile; others
// go on as before.
void startupMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg) {
        const char* display = std::getenv("DISPLAY");
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        std::string named;
        if (display && *display) named += std::string("DISPLAY=") + display;
        if (wayland && *wayland) named += std::string(named.empty() ? "" : ", ") + "WAYLAND_DISPLAY=" + wayland;
        const std::string line = "tomelet: the display to show the window on can't be reached (" + named +
                                 "); the command line runs without one: tomelet --agent-cli help\n";
        [[maybe_unused]] auto written = ::write(STDERR_FILENO, line.data(), line.size());
        std::_Exit(1);
    }
    if (context.category && std::string_view(context.category).starts_with("qt.qpa")) return;
    if (startupPreviousHandler) {
        startupPreviousHandler(type, context, message);
        return;
    }
    const std::string line = message.toStdString() + "\n";
    [[maybe_unused]] auto written = ::write(STDERR_FILENO, line.data(), line.size());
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
    // Qt ends the process with an abort when it finds no display: say it in
    // one line instead, before any of it starts.
    if (!windowSystemReachable(std::getenv("QT_QPA_PLATFORM"), std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"))) {
        const std::string message =
            "tomelet: there is no display to show the window on (DISPLAY and WAYLAND_DISPLAY are not set); "
            "the command line runs without one: tomelet --agent-cli help\n";
        [[maybe_unused]] auto written = ::write(STDERR_FILENO, message.data(), message.size());
        return 1;
    }
    // Covers and page images are decoded into blocks of megabytes, on the
    // main thread and on the image loaders' and the image library's threads:
    // each such block is mapped on its own and goes back to the system when
    // freed, instead of staying in the arena of the thread that freed it for
    // the rest of the run.
    mapPageSizedBlocksApart();
    startupPreviousHandler = qInstallMessageHandler(startupMessage);
    QApplication application(argc, argv);
    qInstallMessageHandler(startupPreviousHandler);
    // The reader's palettes are drawn for Fusion.
    QApplication::setStyle(QStringLiteral("Fusion"));
    useJapaneseFamilyForJapaneseText();
    QGuiApplication::setDesktopFileName(QStringLiteral("app.tomelet"));
    QCoreApplication::setApplicationName(QStringLiteral("Tomelet"));
    applyApplicationIcon();

    // A later launch ends here, before anything of its own starts: the
    // running instance takes its files and links. The self-test runs beside
    // a running instance without touching the bus.
    const bool selfTest = runtimeSelfTestRequested(std::getenv("TOMELET_DOCLING_RUNTIME_SMOKE"));
    std::unique_ptr<dbus::SingleInstance> singleInstance;
    // Later launches reach the windows once they exist; until then a
    // forwarded launch is answered and its URIs wait here.
    std::unique_ptr<ApplicationWindows> windows;
    std::vector<std::string> earlyURIs;
    std::vector<std::string> arguments;
    for (const QString& argument : QCoreApplication::arguments().mid(1)) arguments.push_back(argument.toStdString());
    if (!selfTest) {
        dbus::SingleInstance::Handlers handlers;
        handlers.activate = [&windows] {
            if (windows) windows->showMainWindow();
        };
        handlers.open = [&windows, &earlyURIs](const std::vector<std::string>& uris) {
            if (!windows) {
                earlyURIs.insert(earlyURIs.end(), uris.begin(), uris.end());
                return;
            }
            windows->showMainWindow();
            windows->intake().handleIncomingURLs(uris);
        };
        singleInstance = std::make_unique<dbus::SingleInstance>(std::move(handlers));
        switch (singleInstance->claimOrForward(dbus::launchURIs(arguments))) {
        case dbus::SingleInstance::Outcome::forwarded: return 0;
        case dbus::SingleInstance::Outcome::notAnswering: return 1;
        case dbus::SingleInstance::Outcome::owner:
        case dbus::SingleInstance::Outcome::alone: break;
        }
    }
    // The bus keeps one instance a session; a launch without a bus, or in
    // another session of the same user, would run the library's import queue
    // beside the running one: it ends here instead.
    std::unique_ptr<FileLock> queueRunner;
    if (!selfTest) {
        const auto queueFolder = TomeletImportQueueStore::shared().fileURL().parent_path();
        std::string refusal;
        try {
            queueRunner = claimImportQueueRunner(queueFolder);
            if (!queueRunner)
                refusal = "tomelet: Tomelet is already running on this library (" + queueFolder.string() +
                          "); quit it first\n";
        } catch (const Error& failure) {
            refusal = std::string("tomelet: ") + failure.what() + "\n";
        }
        if (!refusal.empty()) {
            [[maybe_unused]] auto written = ::write(STDERR_FILENO, refusal.data(), refusal.size());
            return 1;
        }
    }

    // Never destroyed: work still running in the background when the windows
    // have gone may post to it until the process ends; closed, it drops that.
    auto& mainActor = *new QtMainActor();
    MainActor::setShared(&mainActor);
    PerformanceTrace::markSinceLaunch("LaunchAppInit", "");
    applyLaunchLanguage();
    installQtTranslations(currentInterfaceLanguage());
    startCrashReporting();
    // The work folders a killed earlier process left: off the launch path.
    spawnDetached([] { files::sweepAbandonedWorkFolders(); });
    mainActor.post(logLaunch);
    if (selfTest) mainActor.post(runDoclingRuntimeSelfTest);
    auto signalWatch = watchTerminationSignals();
    // Closing the last window quits through the same path as SIGTERM.
    QApplication::setQuitOnLastWindowClosed(false);
    QObject::connect(&application, &QGuiApplication::lastWindowClosed, &application, [] { quitApplication(); });

    if (!selfTest) {
        windows = std::make_unique<ApplicationWindows>();
        auto uris = ownLaunchURIs(arguments);
        uris.insert(uris.end(), earlyURIs.begin(), earlyURIs.end());
        windows->intake().handleIncomingURLs(uris);
    }

    int code = QApplication::exec();
    windows.reset();
    singleInstance.reset();
    mainActor.close();
    // The windows' background work (a page list or search index written
    // aside, a thumbnail, a report sent) ends before the statics it uses go;
    // what it posts now is dropped.
    finishDetachedWorkBeforeExit(code);
    return code;
}

} // namespace tomelet::app
