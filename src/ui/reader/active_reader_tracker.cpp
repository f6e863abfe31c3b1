#include "ui/reader/active_reader_tracker.h"

#include "ui/reader/reader_view.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QWindow>

namespace tomelet {

namespace {

// The window a popup (a menu, a combo box's list) opened from: the window of
// the widget it belongs to, else the active window, which a popup never becomes.
QWidget* ownerOfPopup(QWidget* popup) {
    // A submenu's parent is its menu, itself a popup: climb to a real window.
    for (QWidget* parent = popup->parentWidget(); parent; parent = parent->window()->parentWidget()) {
        if (parent->window()->windowType() != Qt::Popup) return parent->window();
    }
    return QApplication::activeWindow();
}

// The top-level widget whose native window has the focus; the active window
// when the platform reports no focus window (some offscreen runs). While a
// menu is open its popup holds the focus: the window it opened from counts.
QWidget* frontWindow() {
    if (QWindow* focus = QGuiApplication::focusWindow()) {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->windowHandle() != focus) continue;
            return top->windowType() == Qt::Popup ? ownerOfPopup(top) : top;
        }
    }
    if (QWidget* popup = QApplication::activePopupWidget()) return ownerOfPopup(popup);
    return QApplication::activeWindow();
}

} // namespace

ActiveReaderTracker::ActiveReaderTracker(QObject* parent) : QObject(parent) {
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this] { currentReader(); });
    // A reader view may appear in (or leave) the window already in front,
    // after the sign-in or once the book is found.
    qApp->installEventFilter(this);
    currentReader();
}

ActiveReaderTracker::~ActiveReaderTracker() {
    if (qApp) qApp->removeEventFilter(this);
}

ReaderView* ActiveReaderTracker::reader() const { return readerGuard_ ? reader_ : nullptr; }

ReaderView* ActiveReaderTracker::readerIn(QWidget* window) {
    if (!window) return nullptr;
    if (auto* self = dynamic_cast<ReaderView*>(window)) return self;
    // ReaderView carries no meta-object of its own: find it by its name.
    for (QWidget* child : window->findChildren<QWidget*>(QStringLiteral("reader-view"))) {
        if (auto* reader = dynamic_cast<ReaderView*>(child); reader && reader->window() == window) return reader;
    }
    return nullptr;
}

ReaderView* ActiveReaderTracker::currentReader() {
    follow(readerIn(frontWindow()));
    return reader();
}

void ActiveReaderTracker::follow(ReaderView* reader) {
    if (reader == this->reader()) return;
    readerCommands_.disconnect();
    if (readerGuard_) disconnect(readerGuard_, nullptr, this, nullptr);
    reader_ = reader;
    readerGuard_ = reader;
    if (reader) {
        readerCommands_ = reader->commandsChanged.connect([this] { changed.emit(); });
        // A reader deleted while in front leaves no reader behind.
        connect(reader, &QObject::destroyed, this, [this] {
            readerCommands_.disconnect();
            reader_ = nullptr;
            readerGuard_ = nullptr;
            changed.emit();
        });
    }
    changed.emit();
}

bool ActiveReaderTracker::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ParentChange:
        if (watched->objectName() == QLatin1String("reader-view")) currentReader();
        break;
    default: break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace tomelet
