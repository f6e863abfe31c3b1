// The actions the library offers on one book: keeping a copy on this
// computer or removing it, the reading mark, putting an edited book back, and
// library links into the reader.
#include "library/library_store.h"

#include "diagnostics/user_facing_message.h"
#include "model/annotation_timestamp.h"
#include "model/deep_link.h"
#include "platform/core/localization.h"

#include <algorithm>

namespace tomelet {

namespace {

// The set comes in by value, so the insert changes a private copy; the caller assigns the result
// back to the store's field as one whole new value. A value already present changes nothing.
template <class T>
std::set<T> with(std::set<T> set, const T& value) {
    set.insert(value);
    return set;
}

// The counterpart of with: erasing a value that isn't there returns an equal set, so callers
// needn't test for it first.
template <class T>
std::set<T> without(std::set<T> set, const T& value) {
    set.erase(value);
    return set;
}

} // namespace

void LibraryStore::downloadBookToDevice(const Book& book, Done done) {
    if (!done) done = [] {};
    // A copy that is already here, or a download still running for the same identifier, ends the
    // call at once; done still runs, so a waiting caller goes on.
    if (locallyAvailableBookIDs->contains(book.id) || downloadingBookIDs->contains(book.id)) {
        done();
        return;
    }
    downloadingBookIDs = with(downloadingBookIDs.get(), book.id);
    // A new attempt takes back the failure mark of an earlier one, so the book isn't shown as
    // failed while it downloads.
    failedDownloadBookIDs = without(failedDownloadBookIDs.get(), book.id);
    statusMessage = localized("この端末に取得しています: ") + book.title;
    // The account's generation is noted before the work starts. Both replies compare it, so a
    // result that arrives after an account change alters no set and no message, yet still calls
    // done.
    const auto generation = accountGeneration_;
    await<bool>(
        [&content = content, book](std::stop_token stop) {
            content.makeBookAvailableOffline(book, stop);
            return true;
        },
        [this, generation, id = book.id, title = book.title, done](bool) {
            if (isCurrent(generation)) {
                // The identifier joins the available set before it leaves the downloading set. In
                // between it is in both, so the check at the top of this method finds it at every
                // moment.
                locallyAvailableBookIDs = with(locallyAvailableBookIDs.get(), id);
                statusMessage = localized("この端末に保存しました。通信なしで読めます: ") + title;
                downloadingBookIDs = without(downloadingBookIDs.get(), id);
            }
            done();
        },
        [this, generation, id = book.id, title = book.title, done](std::shared_ptr<const Error> error) {
            if (isCurrent(generation)) {
                // Same order as on success: the failure mark is set first, and the downloading
                // mark goes last, which lets a later call try again.
                failedDownloadBookIDs = with(failedDownloadBookIDs.get(), id);
                statusMessage = localized("この端末に取得できませんでした: ") + title;
                errorMessage = userFacingMessage(
                    *error, localized("この端末に取得できませんでした。通信を確かめて、もう一度お試しください。"));
                downloadingBookIDs = without(downloadingBookIDs.get(), id);
            }
            done();
        });
}

// The marks change after removeLocalCopy has returned. If it fails, the sets and messages stay as
// they are and done is simply called.
void LibraryStore::removeDeviceCopy(const Book& book, Done done) {
    if (!done) done = [] {};
    const auto generation = accountGeneration_;
    await<bool>(
        [&content = content, id = book.id](std::stop_token) {
            content.removeLocalCopy(id);
            return true;
        },
        [this, generation, id = book.id, title = book.title, done](bool) {
            if (isCurrent(generation)) {
                locallyAvailableBookIDs = without(locallyAvailableBookIDs.get(), id);
                failedDownloadBookIDs = without(failedDownloadBookIDs.get(), id);
                statusMessage = localized("この端末から取り除きました。本はクラウドに残っています: ") + title;
            }
            done();
        },
        [done](std::shared_ptr<const Error>) { done(); });
}

// Shows the new mark on the shelf first and asks the backend afterwards: its reply then replaces
// the local values, or an error puts the former record back. An empty status removes the mark. A
// book that isn't on the shelf sends no request.
void LibraryStore::setReadingStatus(const Book& book, std::optional<BookReadingRecord::Status> status, Done done) {
    if (!done) done = [] {};
    auto list = books.get();
    auto found = std::find_if(list.begin(), list.end(), [&](const Book& b) { return b.id == book.id; });
    if (found == list.end()) {
        done();
        return;
    }
    // Kept for the error path. It may be empty, and then a failed request leaves the book without
    // a reading record again.
    const std::optional<BookReadingRecord> previous = found->reading;
    // The record is built anew, so the page and the time of last reading must be carried over;
    // without that, setting a mark would lose the reader's place.
    BookReadingRecord record;
    if (previous) {
        record.pageNumber = previous->pageNumber;
        record.lastReadAt = previous->lastReadAt;
    }
    record.status = status;
    // A local time for the moment, until the backend's own statusUpdatedAt replaces it. With no
    // status, the field keeps its default.
    if (status) record.statusUpdatedAt = AnnotationTimestamp(mainActor_.clock().wallNow()).text();
    found->reading = record;
    books = std::move(list);
    refreshReadingSummaries();

    const auto generation = accountGeneration_;
    // Writes the book found again by identifier, if it is still there.
    auto rewrite = [this](const std::string& id, const std::function<void(Book&)>& change) {
        // The list is read again rather than captured, because a load may have replaced it while
        // the request ran; writing back the earlier list would undo that load.
        auto current = books.get();
        auto it = std::find_if(current.begin(), current.end(), [&](const Book& b) { return b.id == id; });
        if (it == current.end()) return;
        change(*it);
        books = std::move(current);
    };
    await<ReadingStatusResponse>(
        [&api = api, id = book.id, status](std::stop_token stop) { return api.setReadingStatus(id, status, stop); },
        [this, generation, rewrite, id = book.id, title = book.title, status, done](ReadingStatusResponse response) {
            // A reply for the previous account never reaches this shelf.
            if (!isCurrent(generation)) {
                done();
                return;
            }
            rewrite(id, [&](Book& b) {
                // A list loaded in the meantime may hold this book without a reading record; the
                // reply is then not applied to it.
                if (!b.reading) return;
                b.reading->status = response.status;
                b.reading->statusUpdatedAt = response.statusUpdatedAt;
            });
            refreshReadingSummaries();
            // The message follows the status that was asked for, not the one in the response.
            if (!status)
                statusMessage = localized("読書の印を外しました: ") + title;
            else if (*status == BookReadingRecord::Status::unread)
                statusMessage = localized("未読に戻しました: ") + title;
            else
                statusMessage = localized("読了にしました: ") + title;
            done();
        },
        [this, generation, rewrite, id = book.id, previous, done](std::shared_ptr<const Error> error) {
            if (!isCurrent(generation)) {
                done();
                return;
            }
            rewrite(id, [&](Book& b) { b.reading = previous; });
            refreshReadingSummaries();
            errorMessage = userFacingMessage(
                *error, localized("読書の状態を変えられませんでした。通信を確かめて、もう一度お試しください。"));
            done();
        });
}

// Swaps in the edited book at the place it already has, so the shelf's order stays. An identifier
// that isn't on the shelf is ignored, not added.
void LibraryStore::replaceBook(const Book& book) {
    auto list = books.get();
    auto it = std::find_if(list.begin(), list.end(), [&](const Book& b) { return b.id == book.id; });
    if (it == list.end()) return;
    *it = book;
    books = std::move(list);
}

// Brings a linked page into 1..pageCount. Of 320 pages, page 0 gives 1 and page 500 gives 320. A
// pageCount of 0 counts as 1, so the result is 1 and not 0.
std::int64_t LibraryStore::linkedPage(std::int64_t page, std::int64_t pageCount) {
    return std::min(std::max<std::int64_t>(page, 1), std::max<std::int64_t>(pageCount, 1));
}

void LibraryStore::openLibraryLink(const std::string& url, std::function<void(std::optional<ReaderRoute>)> done) {
    if (!done) done = [](std::optional<ReaderRoute>) {};
    auto target = parseDeepLink(url);
    if (!target) {
        errorMessage = localized("対応していない本棚リンクです。");
        done(std::nullopt);
        return;
    }
    // Captures the parsed target by value because it may run a second time, after this method has
    // returned. It searches the shelf as it stands at that call.
    auto routeTo = [this, target = *target]() -> std::optional<ReaderRoute> {
        auto it = std::find_if(books->begin(), books->end(), [&](const Book& b) { return b.id == target.bookId; });
        if (it == books->end()) return std::nullopt;
        return ReaderRoute{*it, linkedPage(target.pageNumber, it->pageCount), target.query, target.searchScope};
    };
    // A book already on the shelf opens without waiting for a load.
    if (auto route = routeTo()) {
        done(std::move(route));
        return;
    }
    // The book may have arrived on the backend after the last load.
    loadBooks([this, routeTo, done] {
        auto route = routeTo();
        if (!route) errorMessage = localized("リンク先の書籍が本棚にありません。");
        done(std::move(route));
    });
}

} // namespace tomelet
