/*
 * Shows one view at a time in a stack, chosen by the authentication store's phase. Each change of
 * the store runs refresh, which compares the phase with the one last shown, builds the matching
 * view and deletes the previous one. Routes chosen in the library view go to the intake, which
 * publishes them and opens the reader window. The library's launch work waits until the library
 * view is first shown.
 */
#include "ui/app/main_window.h"

#include "library/library_store.h"
#include "platform/core/localization.h"
#include "ui/app/app_intake.h"
#include "ui/app/content_unavailable_view.h"
#include "ui/library/library_view.h"
#include "ui/shell/authentication_view.h"

#include <QApplication>
#include <QStackedWidget>
#include <QStyle>

namespace tomelet {

namespace {

QString text(std::string_view japanese) { return QString::fromStdString(localized(japanese)); }

QIcon signInUnavailableIcon() {
    // A desktop theme without this icon gives a null one; the style's own warning icon then takes
    // its place.
    auto icon = QIcon::fromTheme(QStringLiteral("dialog-warning"));
    return icon.isNull() ? QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning) : icon;
}

} // namespace

TomeletMainWindow::TomeletMainWindow(LibraryStore& library, AuthenticationStore& authentication,
                                     ReaderWindowRouter& router, AppIntake& intake, AppMenuActions menuActions,
                                     QWidget* parent)
    : QMainWindow(parent), libraryStore_(library), authentication_(authentication), router_(router),
      intake_(intake), stack_(new QStackedWidget(this)) {
    setWindowTitle(QStringLiteral("Tomelet"));
    setObjectName(QStringLiteral("main-window"));
    stack_->setMinimumSize(kMinimumWidth, kMinimumHeight);
    setCentralWidget(stack_);
    installAppMenu(*this, menuActions);
    authenticationChanged_ = authentication_.changed.connect([this] { refresh(); });
    // The first call builds content for whatever phase the store is already in, since shownPhase_
    // is still empty and equals no phase.
    refresh();
}

TomeletMainWindow::~TomeletMainWindow() = default;

QWidget* TomeletMainWindow::currentContent() const { return stack_->currentWidget(); }

void TomeletMainWindow::refresh() {
    const auto& phase = authentication_.phase();
    // A signal that brings an equal phase leaves the view alone, so text already typed into the
    // sign-in fields stays.
    if (shownPhase_ == phase) return;
    shownPhase_ = phase;
    QWidget* content = nullptr;
    // The old library view is deleted below, so libraryView() must not keep pointing to it; only
    // the signed-in case sets it again.
    library_ = nullptr;
    switch (phase.kind) {
    case AuthenticationPhase::Kind::loading:
        content = makeProgressView(text("ログイン状態を確認中…"));
        break;
    case AuthenticationPhase::Kind::signedOut:
        // A new view each time: its fields start empty.
        content = new AuthenticationView(authentication_);
        break;
    case AuthenticationPhase::Kind::failed:
        content = new ContentUnavailableView(signInUnavailableIcon(), text("ログイン機能を利用できません"),
                                             QString::fromStdString(phase.message));
        break;
    case AuthenticationPhase::Kind::signedIn: {
        LibraryView::Dependencies dependencies;
        dependencies.authentication = &authentication_;
        dependencies.openReader.action = [this](const ReaderRoute& route) { intake_.openReaderWindow(route); };
        library_ = new LibraryView(libraryStore_, std::move(dependencies));
        // Installed before the view enters the stack, because adding it to a visible window can
        // show it at once and the Show event would be missed. In a window not yet shown, the
        // bootstrap waits for the window.
        onFirstShow(library_, [this] { intake_.bootstrapLibrary(); });
        content = library_;
        break;
    }
    }
    // removeWidget doesn't delete, so each old view has to be freed here. Deletion is deferred
    // because refresh runs from a signal and the old view's code may still be on the call stack.
    while (stack_->count() > 0) {
        auto* old = stack_->widget(0);
        stack_->removeWidget(old);
        old->deleteLater();
    }
    stack_->addWidget(content);
    stack_->setCurrentWidget(content);
}

} // namespace tomelet
