// Deleting a book: on the backend first, then every copy on this computer
// and every place of the library that names it.
#include "library/library_store.h"

#include "platform/core/localization.h"

#include <algorithm>

namespace tomelet {

// Hides the book from the library after the backend has accepted the deletion; until then the
// shelf keeps it. done receives false on an error, and also when the same book is already being
// deleted.
void LibraryStore::deleteBook(const Book& book, std::function<void(bool)> done) {
    if (!done) done = [](bool) {};
    if (deletingBookIDs->contains(book.id)) {
        done(false);
        return;
    }
    auto deleting = deletingBookIDs.get();
    deleting.insert(book.id);
    deletingBookIDs = std::move(deleting);
    statusMessage = localized("書籍と保存データを削除しています: ") + book.title;
    errorMessage = std::nullopt;
    const auto generation = accountGeneration_;
    // Shared by both outcomes. It reads the set afresh, since other deletions may have started or
    // ended in the meantime.
    auto finish = [this](const std::string& id) {
        auto deleting = deletingBookIDs.get();
        deleting.erase(id);
        deletingBookIDs = std::move(deleting);
    };
    await<bool>(
        [&content = content, id = book.id](std::stop_token stop) {
            content.deleteBook(id, stop);
            return true;
        },
        [this, generation, finish, id = book.id, title = book.title, done](bool) {
            if (isCurrent(generation)) {
                if (processingReviewBook.get() && processingReviewBook.get()->id == id) processingReviewBook = std::nullopt;
                auto routes = navigationPath.get();
                // Removes each route to the book, wherever it stands in the path: with A, B, A
                // open, deleting A leaves B.
                std::erase_if(routes, [&](const ReaderRoute& r) { return r.book.id == id; });
                navigationPath = std::move(routes);
                auto shelf = books.get();
                std::erase_if(shelf, [&](const Book& b) { return b.id == id; });
                books = std::move(shelf);
                // Pointers to the fields, not copies of them, so that the assignment in the loop
                // reaches the store itself.
                for (auto* set : {&locallyAvailableBookIDs, &downloadingBookIDs, &failedDownloadBookIDs}) {
                    auto ids = set->get();
                    ids.erase(id);
                    *set = std::move(ids);
                }
                // In memory only: the backend dropped the book from them.
                auto lists = collections.get();
                for (auto& c : lists) std::erase(c.bookIds, id);
                collections = std::move(lists);
                statusMessage = localized("削除完了: ") + title;
            }
            // The identifier is released before done runs, so a caller that tries again from done
            // isn't turned away by the check at the top.
            finish(id);
            done(true);
        },
        [this, generation, finish, id = book.id, done](std::shared_ptr<const Error> error) {
            if (isCurrent(generation)) showError(*error);
            finish(id);
            done(false);
        });
}

} // namespace tomelet
