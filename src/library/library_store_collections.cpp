// The user's collections: named sets of books kept by the backend. Every
// change is made there first; only an accepted change alters the list, which
// is then kept in title order and stored for offline use.
#include "library/library_store.h"

#include "backend/backend_path.h"
#include "diagnostics/user_facing_message.h"
#include "platform/core/localization.h"
#include "platform/core/text.h"

#include <algorithm>

namespace tomelet {

// Takes the whole list from the content service. A reply for an earlier account is dropped, but
// done runs in each case, so steps chained after this one go on.
void LibraryStore::loadCollections(Done done) {
    if (!done) done = [] {};
    const auto generation = accountGeneration_;
    await<std::vector<LibraryCollection>>(
        [&content = content](std::stop_token stop) { return content.fetchCollections(stop); },
        [this, generation, done](std::vector<LibraryCollection> loaded) {
            // The service's order stands until the next change.
            if (isCurrent(generation)) collections = std::move(loaded);
            done();
        },
        // Neither the backend nor a stored copy: the list stays, silently.
        [done](std::shared_ptr<const Error>) { done(); });
}

// Returns a copy, which doesn't follow later changes to the list. No identifier, or one that isn't
// in the list, gives nothing.
std::optional<LibraryCollection> LibraryStore::collection(const std::optional<std::string>& id) const {
    if (!id) return std::nullopt;
    auto it = std::find_if(collections->begin(), collections->end(),
                           [&](const LibraryCollection& c) { return c.id == *id; });
    if (it == collections->end()) return std::nullopt;
    return *it;
}

// Creates on the backend, adds the result to the list, then stores the list; done gets the
// collection after the storing. With a book given, the collection starts with that one in it.
void LibraryStore::createCollection(const std::string& title, const std::optional<Book>& book,
                                    std::function<void(std::optional<LibraryCollection>)> done) {
    if (!done) done = [](std::optional<LibraryCollection>) {};
    // Spaces around the title don't count: "  SF  " is sent as "SF", and a title of nothing but
    // spaces ends here without a request.
    auto trimmed = text::trimmed(title);
    if (trimmed.empty()) {
        done(std::nullopt);
        return;
    }
    std::vector<std::string> bookIds;
    if (book) bookIds.push_back(book->id);
    const auto generation = accountGeneration_;
    await<LibraryCollection>(
        [&api = api, trimmed, bookIds](std::stop_token stop) { return api.createCollection(trimmed, bookIds, stop); },
        [this, generation, done](LibraryCollection created) {
            if (!isCurrent(generation)) {
                done(std::nullopt);
                return;
            }
            // The collection as the backend returned it goes in, with the identifier it was given
            // there, which later changes need.
            auto list = collections.get();
            list.push_back(created);
            collections = std::move(list);
            sortCollections();
            // Taken after sorting, so the stored copy has the same order as the list on show. The
            // closure gets its own copy and doesn't read the store's field while it works.
            auto snapshot = collections.get();
            await<bool>(
                [&content = content, snapshot](std::stop_token) {
                    content.storeCollections(snapshot);
                    return true;
                },
                [this, generation, created, done](bool) {
                    // Compared a second time, because the account may also have changed while the
                    // list was being stored.
                    if (!isCurrent(generation)) {
                        done(std::nullopt);
                        return;
                    }
                    statusMessage = localized("コレクションを作りました: ") + created.title;
                    done(created);
                },
                [done](std::shared_ptr<const Error>) { done(std::nullopt); });
        },
        [this, generation, done](std::shared_ptr<const Error> error) {
            if (isCurrent(generation))
                errorMessage = userFacingMessage(
                    *error, localized("コレクションを作れませんでした。通信を確かめて、もう一度お試しください。"));
            done(std::nullopt);
        });
}

void LibraryStore::renameCollection(const LibraryCollection& collection, const std::string& title, Done done) {
    if (!done) done = [] {};
    auto trimmed = text::trimmed(title);
    // The trimmed title is compared with the one the caller holds: "Novels " for "Novels" is no
    // change and sends nothing.
    if (trimmed.empty() || trimmed == collection.title) {
        done();
        return;
    }
    const auto generation = accountGeneration_;
    await<LibraryCollection>(
        [&api = api, id = collection.id, trimmed](std::stop_token stop) {
            return api.renameCollection(id, trimmed, stop);
        },
        [this, generation, done](LibraryCollection renamed) {
            if (isCurrent(generation)) {
                // The backend's version replaces the whole entry, not just its title, and may move
                // to another place in the order.
                upsertCollection(renamed);
                statusMessage = localized("コレクションの名前を変えました: ") + renamed.title;
            }
            done();
        },
        [this, generation, done](std::shared_ptr<const Error> error) {
            if (isCurrent(generation))
                errorMessage = userFacingMessage(
                    *error, localized("コレクションの名前を変えられませんでした。通信を確かめて、もう一度お試しください。"));
            done();
        });
}

// Deletes on the backend, then takes the entry out of the list and stores what is left. The books
// themselves aren't touched.
void LibraryStore::deleteCollection(const LibraryCollection& collection, Done done) {
    if (!done) done = [] {};
    const auto generation = accountGeneration_;
    await<bool>(
        [&api = api, id = collection.id](std::stop_token stop) {
            // The identifier is one path segment, whatever it holds.
            (void)api.send("/collections/" + encodePathSegment(id), "DELETE", std::nullopt, std::nullopt,
                           APIClient::kRequestTimeout, stop);
            return true;
        },
        [this, generation, id = collection.id, title = collection.title, done](bool) {
            if (!isCurrent(generation)) {
                done();
                return;
            }
            // No sorting is needed here, as taking one entry out leaves the others in order.
            auto list = collections.get();
            std::erase_if(list, [&](const LibraryCollection& c) { return c.id == id; });
            // Copied, not moved: the same list is handed to the storing step below.
            collections = list;
            await<bool>(
                [&content = content, list](std::stop_token) {
                    content.storeCollections(list);
                    return true;
                },
                [this, generation, title, done](bool) {
                    if (isCurrent(generation))
                        statusMessage = localized("コレクションを削除しました。本は本棚に残っています: ") + title;
                    done();
                },
                [done](std::shared_ptr<const Error>) { done(); });
        },
        [this, generation, done](std::shared_ptr<const Error> error) {
            if (isCurrent(generation))
                errorMessage = userFacingMessage(
                    *error, localized("コレクションを削除できませんでした。通信を確かめて、もう一度お試しください。"));
            done();
        });
}

// Works as a switch: a book that is in the collection is taken out, one that isn't is put in. With
// bookIds a, b, passing b removes it and passing c adds it.
void LibraryStore::setCollectionMembership(const Book& book, const LibraryCollection& collection, Done done) {
    if (!done) done = [] {};
    // The value the caller holds decides, not the store's list.
    const bool isMember =
        std::find(collection.bookIds.begin(), collection.bookIds.end(), book.id) != collection.bookIds.end();
    const auto generation = accountGeneration_;
    // isMember is captured before the request, so the message at the end names the change that was
    // asked for even if the list has changed since.
    await<LibraryCollection>(
        [&api = api, bookId = book.id, collectionId = collection.id, isMember](std::stop_token stop) {
            return isMember ? api.removeBook(bookId, collectionId, stop) : api.addBook(bookId, collectionId, stop);
        },
        [this, generation, isMember, collectionTitle = collection.title, bookTitle = book.title,
         done](LibraryCollection changed) {
            if (isCurrent(generation)) {
                // Takes over the collection the backend returned instead of editing bookIds here,
                // so the list matches what was accepted.
                upsertCollection(changed);
                statusMessage = isMember ? localizedFormat("「%@」から外しました: %@", {collectionTitle, bookTitle})
                                         : localizedFormat("「%@」に入れました: %@", {collectionTitle, bookTitle});
            }
            done();
        },
        [this, generation, done](std::shared_ptr<const Error> error) {
            if (isCurrent(generation))
                errorMessage = userFacingMessage(
                    *error, localized("コレクションを変えられませんでした。通信を確かめて、もう一度お試しください。"));
            done();
        });
}

// Puts an accepted collection into the list: the entry with the same identifier is replaced,
// otherwise it is added. The list is sorted again, since a new title can change its place, and
// then stored without holding up the caller.
void LibraryStore::upsertCollection(const LibraryCollection& collection) {
    auto list = collections.get();
    auto it = std::find_if(list.begin(), list.end(), [&](const LibraryCollection& c) { return c.id == collection.id; });
    if (it != list.end())
        *it = collection;
    else
        list.push_back(collection);
    collections = std::move(list);
    sortCollections();
    // Nobody waits for the stored copy.
    const auto generation = accountGeneration_;
    // Taken now, after sorting; the posted step runs later and stores this state, whatever the
    // list holds by then.
    auto snapshot = collections.get();
    // The posted step may outlive the store, so it holds a weak reference to alive_ beside the
    // plain this pointer.
    mainActor_.post([this, alive = std::weak_ptr<bool>(alive_), generation, snapshot] {
        auto strong = alive.lock();
        // The order counts: isCurrent reads the store's members, so it may be called after the two
        // alive tests have passed.
        if (!strong || !*strong || !isCurrent(generation)) return;
        // The writing goes to the background so that the main actor isn't held up by it.
        runInBackground([&content = content, snapshot] { content.storeCollections(snapshot); });
    });
}

void LibraryStore::sortCollections() {
    auto list = collections.get();
    // Titles decide through shelfStandardCompare; where it returns 0, the earlier createdAt comes
    // first. Entries equal in both keep their present order, because the sort is stable, so
    // repeated sorting doesn't shuffle them.
    std::stable_sort(list.begin(), list.end(), [](const LibraryCollection& a, const LibraryCollection& b) {
        int r = shelfStandardCompare(a.title, b.title);
        if (r != 0) return r < 0;
        return a.createdAt < b.createdAt;
    });
    collections = std::move(list);
}

} // namespace tomelet
