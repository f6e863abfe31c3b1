// AppIntake: where links and files from outside the application arrive (the
// launch's own arguments and later launches over the session bus). It lives
// as long as the application, so the main window may be closed and shown
// again without losing what is held. While nobody is signed in, links and
// files wait (once each, in arrival order) and are handled at the next
// sign-in, so a file is never imported under an account the user didn't
// choose.
#pragma once

#include "model/reader_page.h"
#include "platform/core/signal.h"
#include "reader/reader_window_identity.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tomelet {

class AuthenticationStore;
class LibraryStore;
class ReaderWindowRouter;

class AppIntake {
public:
    struct Dependencies {
        LibraryStore& library;
        AuthenticationStore& authentication;
        ReaderWindowRouter& router;
        // Opens the reader window of a book, or brings it forward.
        std::function<void(const ReaderWindowIdentity&)> openWindow;
    };

    // Starts watching the signed-in user from its current value.
    explicit AppIntake(Dependencies dependencies);
    ~AppIntake();
    AppIntake(const AppIntake&) = delete;
    AppIntake& operator=(const AppIntake&) = delete;

    // A link or a file URL from outside.
    void handleIncomingURL(const std::string& url);
    // The links and file URLs of one launch: their files are one import.
    void handleIncomingURLs(const std::vector<std::string>& urls);
    // A link that isn't a file URL; signed in only.
    void openDeepLink(const std::string& url);
    // The signed-in user changed from `previous` to `current`.
    void handleSignInChange(const std::optional<std::string>& previous, const std::optional<std::string>& current);
    // Publishes a new request for the route's book and opens its window.
    void openReaderWindow(const ReaderRoute& route);
    // Starts the library's launch work once per sign-in.
    void bootstrapLibrary();

    const std::vector<std::string>& pendingDeepLinks() const { return pendingDeepLinks_; }

    // The absolute local path of a "file:" URL, or nothing for any other
    // text (a file URL without an absolute path is dropped).
    static std::optional<std::string> localFilePath(const std::string& url);

private:
    // Imports the files among `urls` at once and opens the links.
    void take(const std::vector<std::string>& urls);

    Dependencies deps_;
    std::vector<std::string> pendingDeepLinks_;
    std::optional<std::string> userID_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    Connection authenticationChanged_;
};

} // namespace tomelet
