/*
 * Keeps at most one shortcut list window, which frees itself when closed and is made anew by the
 * next show.
 */
#include "ui/app/keyboard_shortcuts_window.h"

#include "platform/core/localization.h"
#include "ui/qt/appearance.h"
#include "ui/reader/reader_shortcut_list_view.h"

namespace tomelet {

// The QPointer is null once a closed window has been deleted, and deleting null does nothing.
KeyboardShortcutsWindow::~KeyboardShortcutsWindow() { delete window_.data(); }

QWidget* KeyboardShortcutsWindow::show() {
    if (!window_) {
        auto* list = new ReaderShortcutListView(appearance_ ? *appearance_ : Appearance::shared());
        list->setObjectName(QLatin1String(kIdentifier));
        list->setAttribute(Qt::WA_DeleteOnClose);
        list->setWindowTitle(QString::fromStdString(localized("キーボードショートカット")));
        list->resize(kWidth, kHeight);
        window_ = list;
    }
    // Reached for a new and an existing window alike, so opening again only brings it forward.
    window_->show();
    window_->raise();
    window_->activateWindow();
    return window_;
}

} // namespace tomelet
