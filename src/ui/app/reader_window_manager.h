// ReaderWindowManager: one reader window per book. Opening the window of a
// book that has one brings it forward; its reader then follows the book's
// latest request in the router. A window shows the reader once its book is
// in the library, a progress line while the library loads, and "書籍が見つかりません"
// otherwise; it closes itself when its book leaves the library.
#pragma once

#include "platform/core/signal.h"
#include "reader/reader_window_identity.h"
#include "ui/app/app_menu.h"
#include "ui/reader/reader_open_action.h"

#include <QMainWindow>
#include <QPointer>

#include <map>
#include <optional>
#include <string>
#include <vector>

class QStackedWidget;

namespace tomelet {

class AppIntake;
class AuthenticationStore;
class LibraryStore;
class ReaderView;
class ReaderWindowRouter;

class ReaderWindow final : public QMainWindow {
public:
    static constexpr int kMinimumWidth = 720;
    static constexpr int kMinimumHeight = 560;

    ReaderWindow(ReaderWindowIdentity identity, LibraryStore& library, AuthenticationStore& authentication,
                 ReaderWindowRouter& router, ReaderOpenAction openReader, const AppMenuActions& menuActions);
    ~ReaderWindow() override;

    const ReaderWindowIdentity& identity() const { return identity_; }
    bool isBookInLibrary() const;
    QWidget* currentContent() const;
    ReaderView* readerView() const { return reader_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    enum class Shown { none, loadingSignIn, signIn, signInFailed, reader, loadingBook, bookMissing };
    void refresh();
    void setContent(Shown shown, QWidget* content);

    ReaderWindowIdentity identity_;
    LibraryStore& library_;
    AuthenticationStore& authentication_;
    ReaderWindowRouter& router_;
    QStackedWidget* stack_;
    Shown shown_ = Shown::none;
    std::string shownMessage_;
    ReaderView* reader_ = nullptr;
    bool wasInLibrary_ = false;
    bool didShow_ = false;
    std::vector<Connection> connections_;
};

class ReaderWindowManager {
public:
    ReaderWindowManager(LibraryStore& library, AuthenticationStore& authentication, ReaderWindowRouter& router,
                        AppMenuActions menuActions);
    ~ReaderWindowManager();
    ReaderWindowManager(const ReaderWindowManager&) = delete;
    ReaderWindowManager& operator=(const ReaderWindowManager&) = delete;

    // Set once the intake exists (the windows hand it their links and routes).
    void setIntake(AppIntake* intake) { intake_ = intake; }

    // Opens the window of the book, or raises the one that is open.
    ReaderWindow* open(const ReaderWindowIdentity& identity);
    // The open window of a book, or null.
    ReaderWindow* window(const std::string& bookId) const;
    std::size_t openWindowCount() const;

private:
    LibraryStore& library_;
    AuthenticationStore& authentication_;
    ReaderWindowRouter& router_;
    AppMenuActions menuActions_;
    AppIntake* intake_ = nullptr;
    std::map<std::string, QPointer<ReaderWindow>> windows_;
};

} // namespace tomelet
