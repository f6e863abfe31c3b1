// TomeletMainWindow: the main window "Tomelet". Its content follows the
// sign-in phase: a progress line while the phase is being checked, the
// sign-in screen, the content-unavailable view when sign-in can't be used,
// or a new library view once someone is signed in.
#pragma once

#include "account/authentication_store.h"
#include "platform/core/signal.h"
#include "ui/app/app_menu.h"

#include <QMainWindow>

class QStackedWidget;

namespace tomelet {

class AppIntake;
class LibraryStore;
class LibraryView;
class ReaderWindowRouter;

class TomeletMainWindow final : public QMainWindow {
public:
    static constexpr int kMinimumWidth = 360;
    static constexpr int kMinimumHeight = 560;

    TomeletMainWindow(LibraryStore& library, AuthenticationStore& authentication, ReaderWindowRouter& router,
                      AppIntake& intake, AppMenuActions menuActions, QWidget* parent = nullptr);
    ~TomeletMainWindow() override;

    // The content shown now (for tests and automation).
    QWidget* currentContent() const;
    LibraryView* libraryView() const { return library_; }

private:
    void refresh();

    LibraryStore& libraryStore_;
    AuthenticationStore& authentication_;
    ReaderWindowRouter& router_;
    AppIntake& intake_;
    QStackedWidget* stack_;
    std::optional<AuthenticationPhase> shownPhase_;
    LibraryView* library_ = nullptr;
    Connection authenticationChanged_;
};

} // namespace tomelet
