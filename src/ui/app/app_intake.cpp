#include "ui/app/app_intake.h"

#include "account/authentication_store.h"
#include "library/library_store.h"
#include "reader/reader_window_router.h"

#include <QUrl>

#include <algorithm>
#include <filesystem>

namespace tomelet {

AppIntake::AppIntake(Dependencies dependencies)
    : deps_(std::move(dependencies)), userID_(deps_.authentication.userID()) {
    authenticationChanged_ = deps_.authentication.changed.connect([this] {
        auto current = deps_.authentication.userID();
        if (current == userID_) return;
        auto previous = std::exchange(userID_, current);
        handleSignInChange(previous, current);
    });
}

AppIntake::~AppIntake() { *alive_ = false; }

std::optional<std::string> AppIntake::localFilePath(const std::string& url) {
    QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    if (!parsed.isValid() || !parsed.isLocalFile()) return std::nullopt;
    auto path = parsed.toLocalFile();
    // A relative path would name a file wherever this process happens to
    // run; launches always hand over absolute ones.
    if (path.isEmpty() || !path.startsWith(QLatin1Char('/'))) return std::nullopt;
    return path.toStdString();
}

void AppIntake::take(const std::vector<std::string>& urls) {
    // The files of one hand-over go to the library together, so one line
    // says what was added and what was left out (a non-PDF among PDFs).
    std::vector<std::filesystem::path> files;
    for (const auto& url : urls) {
        if (auto path = localFilePath(url)) {
            files.emplace_back(*path);
        } else if (url.rfind("file:", 0) != 0) {
            openDeepLink(url);
        }
    }
    if (!files.empty()) deps_.library.importPDFs(files);
}

void AppIntake::handleIncomingURL(const std::string& url) { handleIncomingURLs({url}); }

void AppIntake::handleIncomingURLs(const std::vector<std::string>& urls) {
    std::vector<std::string> given;
    for (const auto& url : urls)
        if (!url.empty()) given.push_back(url);
    if (given.empty()) return;
    if (deps_.authentication.userID()) {
        take(given);
        return;
    }
    for (const auto& url : given)
        if (std::find(pendingDeepLinks_.begin(), pendingDeepLinks_.end(), url) == pendingDeepLinks_.end())
            pendingDeepLinks_.push_back(url);
}

void AppIntake::openDeepLink(const std::string& url) {
    deps_.library.openLibraryLink(url, [this, alive = alive_](std::optional<ReaderRoute> route) {
        if (*alive && route) openReaderWindow(*route);
    });
}

void AppIntake::bootstrapLibrary() { deps_.library.startBootstrapIfNeeded(); }

void AppIntake::handleSignInChange(const std::optional<std::string>& previous,
                                   const std::optional<std::string>& current) {
    if (previous == current) return;
    // A sign-out resets the library and keeps what is held; a new user
    // (after nobody, or straight after another) starts a new session.
    deps_.library.signedInUserChanged(previous, current);
    if (!current) return;
    take(std::exchange(pendingDeepLinks_, {}));
}

void AppIntake::openReaderWindow(const ReaderRoute& route) {
    deps_.router.publish(route);
    if (deps_.openWindow) deps_.openWindow(ReaderWindowIdentity{route.book.id});
}

} // namespace tomelet
