// Books and their source PDFs, each visible only to the user who created it.
#include "backend.h"
#include "codec.h"
#include "uploads.h"

#include <fstream>

namespace devbackend {

// Ownership gate for the routes that take a bookId: each calls it before reading or changing
// anything. The query matches id and owner together, so a book belonging to someone else gives the
// same 404 as one that does not exist.
nlohmann::json ownedBook(Backend& backend, const Call& call, const std::string& bookID) {
    auto rows = backend.database().query("SELECT document FROM books WHERE id = ? AND owner = ?", {bookID, call.user});
    if (rows.empty()) throw HTTPFailure{404, "book not found"};
    return storedJSON(Database::text(rows[0][0]));
}

// Replaces the whole stored document, not single fields. The row is found by id alone with no
// owner check, so pass only a book that came from ownedBook. The createdAt column is left as it
// was, which keeps the book's place in the list.
void saveBook(Backend& backend, const nlohmann::json& book) {
    backend.database().execute("UPDATE books SET document = ? WHERE id = ?", {book.dump(), book["id"].get<std::string>()});
}

void addBookRoutes(Router& router, Backend& backend) {
    // The owner and createdAt are columns so that SQL can filter and sort without parsing the
    // JSON. The owner is not in the document itself.
    backend.database().script(R"(
        CREATE TABLE IF NOT EXISTS books (id TEXT PRIMARY KEY, owner TEXT NOT NULL, document TEXT NOT NULL,
                                          createdAt TEXT NOT NULL);
    )");
    // The handlers copy this pointer and run after this function has returned, so the Backend must
    // outlive them.
    Backend* b = &backend;

    router.add("GET", "/books", Access::user, [b](Call& call) {
        // Starting from an explicit array makes a user without books get [] rather than null.
        nlohmann::json list = nlohmann::json::array();
        // Newest first; books made within one millisecond newest-inserted first.
        for (const auto& row : b->database().query(
                 "SELECT document FROM books WHERE owner = ? ORDER BY createdAt DESC, rowid DESC", {call.user}))
            list.push_back(storedJSON(Database::text(row[0])));
        replyJSON(call, 200, list);
    });

    router.add("POST", "/books", Access::user, [b](Call& call) {
        auto body = call.jsonBody();
        // A body that is JSON but not an object also fails here, because contains() is then false.
        // An empty title passes.
        if (!body.contains("title") || !body["title"].is_string()) throw HTTPFailure{400, "title is required"};
        // body.value() below throws on a value of the wrong type, so a number or null is turned
        // into a 400 first. A missing language becomes "ja".
        if (body.contains("language") && !body["language"].is_string()) throw HTTPFailure{400, "language must be a string"};
        // Read once, so that the column and both timestamps in the document agree.
        std::string now = nowISO8601();
        // A new book has no sourceObject; committing an upload adds it and moves the status from
        // "uploading" to "processing". Metadata that is not an object is replaced by {}.
        nlohmann::json book = {{"id", newIdentifier()},
                               {"title", body["title"]},
                               {"authors", nlohmann::json::array()},
                               {"language", body.value("language", "ja")},
                               {"pageCount", 0},
                               {"status", "uploading"},
                               {"metadata", body.contains("metadata") && body["metadata"].is_object() ? body["metadata"]
                                                                                                     : nlohmann::json::object()},
                               {"createdAt", now},
                               {"updatedAt", now}};
        b->database().execute("INSERT INTO books (id, owner, document, createdAt) VALUES (?, ?, ?, ?)",
                              {book["id"].get<std::string>(), call.user, book.dump(), now});
        replyJSON(call, 201, {{"id", book["id"]}});
    });

    router.add("GET", "/books/:bookId", Access::user,
               [b](Call& call) { replyJSON(call, 200, ownedBook(*b, call, call.param("bookId"))); });

    router.add("DELETE", "/books/:bookId", Access::user, [b](Call& call) {
        const auto& id = call.param("bookId");
        // Called only for its 404. The deletes below filter by bookId alone, so this is their
        // owner check.
        ownedBook(*b, call, id);
        b->database().execute("DELETE FROM uploads WHERE bookId = ?", {id});
        // A table name cannot be bound as a ? parameter, so it is joined in from this fixed list,
        // while the id is still bound.
        for (const char* table : {"figures", "chunks", "readingHistory", "annotations", "readingPositions"})
            b->database().execute(std::string("DELETE FROM ") + table + " WHERE bookId = ?", {id});
        b->database().execute("DELETE FROM books WHERE id = ?", {id});
        // The trailing slash matters: without it, removing book "12" would also match the objects
        // of book "123".
        b->storage().removeObjectsWithPrefix("books/" + id + "/");
        call.response.status = 204;
    });

    router.add("POST", "/books/:bookId/source/uploads", Access::user, [b](Call& call) {
        const auto& id = call.param("bookId");
        ownedBook(*b, call, id);
        // A fresh identifier per upload gives a replacement PDF its own key, so the book keeps
        // pointing at its current source until the commit. The key lies under the prefix that
        // deleting the book clears.
        std::string key = "books/" + id + "/source/" + newIdentifier() + ".pdf";
        auto begun = beginUpload(*b, call, id, "source", {describedFile(call.jsonBody(), "source", key, "application/pdf")});
        replyJSON(call, 200, {{"uploadId", begun.uploadId}, {"target", begun.targets["source"]}});
    });

    router.add("POST", "/books/:bookId/source/uploads/:uploadId/commit", Access::user, [b](Call& call) {
        const auto& id = call.param("bookId");
        auto book = ownedBook(*b, call, id);
        // Runs before the book is changed: if it throws, the stored document keeps its old source
        // and status.
        auto files = commitUpload(*b, call, id, "source", call.param("uploadId"));
        book["sourceObject"] = files.front().objectKey;
        book["status"] = "processing";
        book["updatedAt"] = nowISO8601();
        saveBook(*b, book);
        replyJSON(call, 200, {{"ok", true}});
    });

    router.add("GET", "/books/:bookId/source", Access::user, [b](Call& call) {
        auto book = ownedBook(*b, call, call.param("bookId"));
        // True until the first commit, since only that sets sourceObject.
        if (!book.contains("sourceObject")) throw HTTPFailure{404, "no source stored"};
        auto object = b->storage().object(book["sourceObject"].get<std::string>());
        if (!object) throw HTTPFailure{404, "no source stored"};
        // Binary mode keeps the PDF bytes unaltered on platforms that translate line endings. The
        // whole file is then read into memory.
        std::ifstream in(object->path, std::ios::binary);
        call.response.set_content(std::string(std::istreambuf_iterator<char>(in), {}), "application/pdf");
    });
}

void addAccountRoutes(Router& router, Backend& backend) {
    Backend* b = &backend;
    router.add("DELETE", "/account", Access::user, [b](Call& call) {
        // Must come before the books rows are deleted, because the storage prefixes are built from
        // their ids.
        for (const auto& row : b->database().query("SELECT id FROM books WHERE owner = ?", {call.user}))
            b->storage().removeObjectsWithPrefix("books/" + Database::text(row[0]) + "/");
        removeLibraryData(*b, call.user);
        removeAnnotationData(*b, call.user);
        b->database().execute("DELETE FROM uploads WHERE owner = ?", {call.user});
        b->database().execute("DELETE FROM books WHERE owner = ?", {call.user});
        // The account itself goes too: its password, its refresh tokens and
        // with them every ID token issued to it stop working.
        b->identity().deleteUser(call.user);
        call.response.status = 204;
    });
}

} // namespace devbackend
