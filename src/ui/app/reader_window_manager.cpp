/*
 * Runs the reader windows, one for each book. A window listens to the sign-in state, the library
 * and the router, and refresh turns their current state into one view: sign-in first, then the
 * reader if the book is found, then loading or a missing-book message. The shown_ value records
 * which view is up, so repeated signals don't rebuild it. The manager finds windows by book id,
 * brings an open one forward or makes a new one, and follows their lifetime through pointers that
 * become null on deletion.
 */
#include "ui/app/reader_window_manager.h"

#include "account/authentication_store.h"
#include "library/library_store.h"
#include "platform/core/localization.h"
#include "reader/reader_window_router.h"
#include "ui/app/app_intake.h"
#include "ui/annotations/reader_window_annotations.h"
#include "ui/app/content_unavailable_view.h"
#include "ui/reader/reader_view.h"
#include "ui/qt/window_geometry.h"
#include "ui/shell/authentication_view.h"

#include <QApplication>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>

#include <algorithm>

namespace tomelet {

namespace {

QString text(std::string_view japanese) { return QString::fromStdString(localized(japanese)); }

QIcon themedIcon(const char* name, QStyle::StandardPixmap fallback) {
    auto icon = QIcon::fromTheme(QString::fromLatin1(name));
    return icon.isNull() ? QApplication::style()->standardIcon(fallback) : icon;
}

// The result points into the given vector, so it is good only until that vector changes; null when
// no book has the id.
const Book* findBook(const std::vector<Book>& books, const std::string& id) {
    auto it = std::find_if(books.begin(), books.end(), [&](const Book& b) { return b.id == id; });
    return it == books.end() ? nullptr : &*it;
}

} // namespace

ReaderWindow::ReaderWindow(ReaderWindowIdentity identity, LibraryStore& library, AuthenticationStore& authentication,
                           ReaderWindowRouter& router, ReaderOpenAction openReader, const AppMenuActions& menuActions)
    : identity_(std::move(identity)), library_(library), authentication_(authentication), router_(router),
      stack_(new QStackedWidget(this)) {
    // Closing deletes the window, which also sets the manager's pointer to it to null.
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("reader-window"));
    setWindowTitle(QStringLiteral("Reader"));
    stack_->setMinimumSize(kMinimumWidth, kMinimumHeight);
    setCentralWidget(stack_);
    setReaderOpenAction(this, std::move(openReader));
    installAppMenu(*this, menuActions);
    // Recorded before the books signal is connected, so the first change has a state to be
    // compared with.
    wasInLibrary_ = isBookInLibrary();
    auto changed = [this] { refresh(); };
    connections_.push_back(authentication_.changed.connect(changed));
    connections_.push_back(library_.isLoading.changed.connect(changed));
    connections_.push_back(library_.books.changed.connect([this] {
        const bool present = isBookInLibrary();
        // Only the step from present to absent closes the window. One opened for a book not loaded
        // yet goes from false to false and stays, showing the loading or missing view until the
        // book turns up.
        const bool left = wasInLibrary_ && !present;
        wasInLibrary_ = present;
        if (left) {
            // Deleted (or gone with a new session): the window goes with it.
            // Closed from the event loop, never from inside the store's signal.
            QTimer::singleShot(0, this, [this] { close(); });
            return;
        }
        refresh();
    }));
    // Runs for a change to any book's request, hence the lookup by this window's id. With no
    // reader up there is nothing to tell: refresh reads the current request when it builds one.
    connections_.push_back(router_.requestsByBookID.changed.connect([this] {
        if (reader_) reader_->setNavigationRequest(router_.request(identity_.bookId));
    }));
    refresh();
}

ReaderWindow::~ReaderWindow() = default;

bool ReaderWindow::isBookInLibrary() const { return findBook(library_.books.get(), identity_.bookId) != nullptr; }

QWidget* ReaderWindow::currentContent() const { return stack_->currentWidget(); }

void ReaderWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Show events come again whenever the window is hidden and shown; only the first one starts
    // the library.
    if (didShow_) return;
    didShow_ = true;
    // Whatever the sign-in phase: a reader window may be the first window
    // shown, and the library loads once per sign-in whichever comes first.
    library_.startBootstrapIfNeeded();
}

// Takes ownership of the content through the stack and replaces whatever was there. Old views are
// deleted from the event loop, since the signal that led here may have started in one of them.
void ReaderWindow::setContent(Shown shown, QWidget* content) {
    shown_ = shown;
    // The old reader is about to be deleted, and the router's handler would otherwise call into
    // it.
    reader_ = nullptr;
    while (stack_->count() > 0) {
        auto* old = stack_->widget(0);
        stack_->removeWidget(old);
        old->deleteLater();
    }
    stack_->addWidget(content);
    stack_->setCurrentWidget(content);
}

// Safe to call on any signal: each branch first checks whether its view is already up. The sign-in
// phase comes before the book, so a signed-out window shows the sign-in view even if the library
// still holds the book.
void ReaderWindow::refresh() {
    const auto& phase = authentication_.phase();
    switch (phase.kind) {
    case AuthenticationPhase::Kind::loading:
        if (shown_ != Shown::loadingSignIn)
            setContent(Shown::loadingSignIn, makeProgressView(text("ログイン状態を確認中…")));
        return;
    case AuthenticationPhase::Kind::signedOut:
        if (shown_ != Shown::signIn) setContent(Shown::signIn, new AuthenticationView(authentication_));
        return;
    case AuthenticationPhase::Kind::failed:
        // The message is compared too, so a second failure with another text replaces the view
        // while a repeat of the same one doesn't.
        if (shown_ != Shown::signInFailed || shownMessage_ != phase.message) {
            shownMessage_ = phase.message;
            setContent(Shown::signInFailed,
                       new ContentUnavailableView(themedIcon("dialog-warning", QStyle::SP_MessageBoxWarning),
                                                  text("ログイン機能を利用できません"),
                                                  QString::fromStdString(phase.message)));
        }
        return;
    case AuthenticationPhase::Kind::signedIn: break;
    }
    // Looked up before isLoading is checked, so a reload of the library doesn't swap an open
    // reader for the progress view.
    if (const Book* book = findBook(library_.books.get(), identity_.bookId)) {
        // An open reader stays through every later change of the list; rebuilding it would lose
        // its state. The title and the callbacks below are therefore set once for each reader.
        if (shown_ == Shown::reader) return;
        setWindowTitle(QString::fromStdString(book->title));
        // A route published before this reader existed is passed to its constructor; later ones
        // arrive through the router connection.
        auto request = router_.request(book->id);
        ReaderViewCallbacks callbacks;
        callbacks.didUpdateBook = [this](const Book& changed) { library_.replaceBook(changed); };
        // True means this call started the deletion, false that one was already running for the
        // book. Neither closes the window here: that happens in the books handler, when the book
        // drops out of the list.
        callbacks.didDeleteBook = [this](const Book& deleted) {
            // The deletion runs on; this window closes once the book has
            // left the library.
            if (library_.deletingBookIDs->contains(deleted.id)) return false;
            library_.deleteBook(deleted);
            return true;
        };
        callbacks.regenerateBibliographicMetadata = [this](const Book& shown) {
            library_.queueBibliographicMetadata(shown);
        };
        callbacks.generateExports = [this](const Book& shown, const std::set<BookExportFormat>& formats) {
            library_.queueBookExports(shown, {formats.begin(), formats.end()});
        };
        auto* reader = new ReaderView(*book, std::move(callbacks), request);
        // The shelf's progress and "続きを読む" follow every saved position,
        // the one saved as the window closes included.
        connections_.push_back(reader->store().readingPositionSaved.connect([this] {
            library_.refreshReadingSummaries();
        }));
        // Highlights, notes, the bookmark and notebook buttons and the notebook.
        ReaderWindowAnnotations::mount(*reader);
        setContent(Shown::reader, reader);
        // Set after setContent, which clears reader_ as part of the switch.
        reader_ = reader;
        return;
    }
    // The book isn't in the list, but it may still arrive. The end of loading signals isLoading,
    // and refresh then moves on to the reader or to the missing view.
    if (library_.isLoading.get()) {
        if (shown_ != Shown::loadingBook) setContent(Shown::loadingBook, makeProgressView(text("書籍を読み込み中…")));
        return;
    }
    // Not a final state: if the book appears in the list later, the next refresh replaces this
    // with the reader.
    if (shown_ != Shown::bookMissing)
        setContent(Shown::bookMissing,
                   new ContentUnavailableView(themedIcon("x-office-document", QStyle::SP_FileIcon),
                                              text("書籍が見つかりません"),
                                              text("本棚を更新してから、もう一度リンクを開いてください。")));
}

ReaderWindowManager::ReaderWindowManager(LibraryStore& library, AuthenticationStore& authentication,
                                         ReaderWindowRouter& router, AppMenuActions menuActions)
    : library_(library), authentication_(authentication), router_(router), menuActions_(std::move(menuActions)) {}

// The windows have no parent, so those still open are deleted here. They can't outlive the
// manager, because their open action captures it.
ReaderWindowManager::~ReaderWindowManager() {
    for (auto& [id, window] : windows_)
        if (window) delete window.data();
}

ReaderWindow* ReaderWindowManager::open(const ReaderWindowIdentity& identity) {
    // A deleted window leaves a null entry in the map, so the lookup gives null and a new window
    // takes over the entry below.
    if (auto* existing = window(identity.bookId)) {
        // Raising alone would leave a minimised window in the task bar.
        if (existing->isMinimized()) existing->showNormal();
        existing->show();
        existing->raise();
        existing->activateWindow();
        return existing;
    }
    // intake_ is read when a route is opened, not when the window is made, so it may be set
    // afterwards; without one the route is ignored. The intake publishes the request before it
    // asks for the window, so a new reader finds it.
    ReaderOpenAction openReader{[this](const ReaderRoute& route) {
        if (intake_) intake_->openReaderWindow(route);
    }};
    auto* created = new ReaderWindow(identity, library_, authentication_, router_, std::move(openReader), menuActions_);
    windows_[identity.bookId] = created;
    keepWindowGeometry(*created, readerWindowGeometryKey(identity.bookId), QSize(960, 720));
    created->show();
    created->raise();
    created->activateWindow();
    return created;
}

ReaderWindow* ReaderWindowManager::window(const std::string& bookId) const {
    auto it = windows_.find(bookId);
    return it == windows_.end() ? nullptr : it->second.data();
}

// Entries of deleted windows stay in the map, so its size would be too high: with three books
// opened and one window closed and deleted, the map holds 3 and this returns 2.
std::size_t ReaderWindowManager::openWindowCount() const {
    return static_cast<std::size_t>(
        std::count_if(windows_.begin(), windows_.end(), [](const auto& entry) { return !entry.second.isNull(); }));
}

} // namespace tomelet
