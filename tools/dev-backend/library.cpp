// The library around the books: book record edits, series, collections,
// reading status and history, the library search (words in the page texts,
// and cosine similarity over the stored chunk vectors once a query-embedding
// provider is set), the query-embedding setting and the sample book.
#include "backend.h"
#include "codec.h"
#include "uploads.h"

#include "platform/core/bounded_json.h"
#include "platform/core/decimal_number.h"
#include "platform/core/text.h"
#include "platform/pdf/pdf_file_text.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

namespace devbackend {

namespace {

// A one-page PDF that says "Tomelet sample", built with exact xref offsets.
std::string samplePDF() {
    // Objects are numbered by position starting at 1, so index 0 is object 1 and a reference such
    // as "2 0 R" means the entry at index 1. Inserting or reordering entries means changing the
    // references inside the strings as well.
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
        "",  // the content stream, below
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
    // The text sits inside parentheses, which delimit a PDF string, so a replacement containing an
    // unbalanced parenthesis or a backslash would need escaping.
    std::string content = "BT /F1 14 Tf 20 50 Td (Tomelet sample) Tj ET";
    // Length counts only the bytes of the content, 44 for the string above, and leaves out the
    // line breaks next to the stream and endstream keywords. Index 3 is object 4, the one the page
    // names as its Contents.
    objects[3] = "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream";
    return tomelet::pdf::pdfFromObjects(objects);
}

// Ties three places together: the route parameter of the install request, the key column of
// sampleInstalls and the metadata of the installed book. With a different value, rows already
// stored would no longer be found and the sample would show as available again.
constexpr const char* kSampleKey = "tomelet-sample";

// A text as the in-book search compares it: case and width folded,
// canonically composed, blank characters left out (a line break inside a
// phrase still matches it).
std::string searchFolded(std::string_view text) {
    // Both the query and the page text must pass through here, or they won't compare.
    // Compatibility normalization runs first and turns full-width letters into plain ones, then
    // case is folded: "Ｔｏｍｅ", a line break and "LET" become "tomelet". Because blanks vanish, "to
    // day" also matches "today", and a query of blanks alone becomes empty, which the search has
    // to handle separately.
    std::string out;
    for (const auto& c : tomelet::text::graphemes(tomelet::text::caseFolded(tomelet::text::nfkc(text))))
        if (!tomelet::text::isBlank(c)) out += c;
    return out;
}

// The presence of a book id decides the status: with one the sample is "installed" and the record
// carries bookId, without one it is "available" and the key is left out rather than sent as null.
// The braces around the single author make a one-element array.
nlohmann::json sampleRecord(const std::optional<std::string>& bookId) {
    nlohmann::json sample = {{"key", kSampleKey}, {"language", "ja"}, {"title", "Tomelet サンプル"},
                             {"authors", {"Tomelet"}}, {"status", bookId ? "installed" : "available"}};
    if (bookId) sample["bookId"] = *bookId;
    return sample;
}

std::optional<std::string> installedSample(Backend& backend, const std::string& user) {
    // The join with books makes an install count only while its book still exists. A row left
    // behind by a deleted book yields nothing, so the sample is offered again and can be installed
    // a second time.
    auto rows = backend.database().query(
        "SELECT s.bookId FROM sampleInstalls s JOIN books b ON b.id = s.bookId WHERE s.owner = ? AND s.key = ?",
        {user, kSampleKey});
    if (rows.empty()) return std::nullopt;
    return Database::text(rows[0][0]);
}

// Loads one collection and doubles as the access check of the collection routes. The owner is part
// of the condition, so another user's collection gives the same 404 as an id that doesn't exist.
// The book ids are kept as JSON text in one column and parsed back into an array here.
nlohmann::json collection(Backend& backend, const Call& call, const std::string& id) {
    auto rows = backend.database().query("SELECT id, title, bookIds, createdAt, updatedAt FROM collections "
                                         "WHERE id = ? AND owner = ?",
                                         {id, call.user});
    if (rows.empty()) throw HTTPFailure{404, "collection not found"};
    return {{"id", Database::text(rows[0][0])}, {"title", Database::text(rows[0][1])},
            {"bookIds", storedJSON(Database::text(rows[0][2]))}, {"createdAt", Database::text(rows[0][3])},
            {"updatedAt", Database::text(rows[0][4])}};
}

// Writes the whole row, so the JSON must hold all five fields, including the original createdAt.
// The row is replaced by id alone, whoever owns it; callers therefore pass either a new identifier
// or a collection that collection() has just loaded for this user.
void saveCollection(Backend& backend, const Call& call, const nlohmann::json& c) {
    backend.database().execute(
        "INSERT OR REPLACE INTO collections (id, owner, title, bookIds, createdAt, updatedAt) VALUES (?, ?, ?, ?, ?, ?)",
        {c["id"].get<std::string>(), call.user, c["title"].get<std::string>(), c["bookIds"].dump(),
         c["createdAt"].get<std::string>(), c["updatedAt"].get<std::string>()});
}

// Builds the reply for a series and serves as its ownership check, throwing 404 before a caller
// goes on to change anything.
nlohmann::json seriesRecord(Backend& backend, const Call& call, const std::string& id) {
    auto rows = backend.database().query("SELECT title, createdAt, updatedAt FROM series WHERE id = ? AND owner = ?",
                                         {id, call.user});
    if (rows.empty()) throw HTTPFailure{404, "series not found"};
    // Membership lives only in the book documents, so the count is found by parsing each of the
    // user's books. A book without a seriesId yields null, which never equals the id string. The
    // cost grows with the size of the library on each call.
    std::int64_t count = 0;
    for (const auto& row : backend.database().query("SELECT document FROM books WHERE owner = ?", {call.user}))
        if (storedJSON(Database::text(row[0])).value("seriesId", nlohmann::json()) == id) ++count;
    return {{"id", id}, {"title", Database::text(rows[0][0])}, {"bookCount", count},
            {"createdAt", Database::text(rows[0][1])}, {"updatedAt", Database::text(rows[0][2])}};
}

// Moves a book into a series (or out of its series with null).
void assignSeries(Backend& backend, const Call& call, nlohmann::json& book, const nlohmann::json& seriesId) {
    // Leaving a series also drops the title copy and the volume number, since both mean nothing
    // without the series.
    if (seriesId.is_null()) {
        book.erase("seriesId");
        book.erase("seriesTitle");
        book.erase("seriesVolume");
        return;
    }
    if (!seriesId.is_string()) throw HTTPFailure{400, "seriesId must be a string or null"};
    // The lookup throws 404 for a series the user doesn't own, so the book is left untouched in
    // that case. The series row must already exist when this runs. Only the JSON in memory
    // changes; the caller has to save the book.
    auto series = seriesRecord(backend, call, seriesId.get<std::string>());
    book["seriesId"] = series["id"];
    // The title is copied into the book so that reading a book needs no second lookup. The price
    // is that renaming a series has to rewrite its books, which the PATCH route for series does.
    book["seriesTitle"] = series["title"];
}

bool ownsBook(Backend& backend, const Call& call, const std::string& bookId) {
    return !backend.database().query("SELECT 1 FROM books WHERE id = ? AND owner = ?", {bookId, call.user}).empty();
}

// Checks the whole list before returning, so a caller that runs this before its first write stores
// nothing when one id is bad. A non-string entry gets the same 404 as an unknown book. Order and
// repeated ids are kept as sent, and an empty array is accepted.
std::vector<std::string> ownedBookIds(Backend& backend, const Call& call, const nlohmann::json& ids) {
    if (!ids.is_array()) throw HTTPFailure{400, "bookIds must be an array"};
    std::vector<std::string> out;
    for (const auto& id : ids) {
        if (!id.is_string() || !ownsBook(backend, call, id.get<std::string>())) throw HTTPFailure{404, "book not found"};
        out.push_back(id.get<std::string>());
    }
    return out;
}

// Stands in for the outside provider: character trigrams hashed into the
// dimension of the stored vectors, at unit length.
std::vector<double> embedQuery(const std::string& text, std::size_t dimension) {
    std::vector<double> vector(dimension, 0.0);
    if (dimension == 0) return vector;
    // The window moves by one byte, not by one character, so a multi-byte letter is spread over
    // several grams. Near the end substr returns what is left: "abcd" gives "abc", "bcd", "cd" and
    // "d". That also lets a text of one or two bytes produce a vector.
    for (std::size_t i = 0; i + 1 <= text.size(); ++i) {
        std::string gram = text.substr(i, 3);
        auto digest = sha256Hex(gram);
        // Twelve hex digits are 48 bits, which fit the unsigned 64-bit result of stoull without
        // overflow. The remainder then picks a slot below dimension, which the early return above
        // has already shown to be nonzero.
        std::size_t index = std::stoull(digest.substr(0, 12), nullptr, 16) % dimension;
        // The thirteenth digit, not used for the index, chooses the sign: '0' to '7' add 1, '8' to
        // 'f' subtract 1. Grams that collide in a slot can thus cancel out instead of only piling
        // up.
        vector[index] += digest[12] < '8' ? 1.0 : -1.0;
    }
    double norm = 0;
    for (double v : vector) norm += v * v;
    // An empty text, or grams that cancel completely, leave a norm of 0, and dividing by it would
    // fill the vector with NaN. Otherwise (3, 4) has the squared sum 25 and becomes (0.6, 0.8).
    if (norm > 0)
        for (double& v : vector) v /= std::sqrt(norm);
    return vector;
}

double cosine(const std::vector<double>& a, const nlohmann::json& b) {
    // A real cosine lies between -1 and 1, so -2 marks vectors that can't be compared. The search
    // drops it together with the other scores that aren't positive.
    if (!b.is_array() || b.size() != a.size()) return -2;
    double dot = 0, na = 0, nb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // An element that isn't a number counts as 0, so a damaged entry weakens the score instead
        // of throwing in the middle of a search.
        double y = b[i].is_number() ? b[i].get<double>() : 0.0;
        dot += a[i] * y;
        na += a[i] * a[i];
        nb += y * y;
    }
    // A vector of zeros has no direction; it scores 0 rather than dividing by zero. For (1, 0) and
    // (3, 4) the result is 3 / sqrt(1 * 25) = 0.6.
    return na > 0 && nb > 0 ? dot / std::sqrt(na * nb) : 0;
}

// A stored row is what makes the setting configured, and the search relies on this same flag to
// choose its mode. Provider and validatedAt appear only when there is a row. The key digest isn't
// even selected, so it can't end up in a reply.
nlohmann::json settingsReply(Backend& backend, const std::string& user) {
    nlohmann::json reply = {{"available", true}, {"configured", false}, {"model", "BAAI/bge-m3"}, {"dimension", 1024}};
    auto rows = backend.database().query("SELECT provider, validatedAt FROM queryEmbeddingSettings WHERE owner = ?", {user});
    if (!rows.empty()) {
        reply["configured"] = true;
        reply["provider"] = Database::text(rows[0][0]);
        reply["validatedAt"] = Database::text(rows[0][1]);
    }
    return reply;
}

bool isStringArray(const nlohmann::json& value) {
    // An empty array passes, which lets an edit clear the authors or subjects.
    return value.is_array() && std::all_of(value.begin(), value.end(), [](const auto& v) { return v.is_string(); });
}

bool isOneOf(const nlohmann::json& value, std::initializer_list<const char*> words) {
    // The type test must come first: get<std::string>() throws on a number or null, and the short
    // circuit keeps it from running.
    return value.is_string() &&
           std::any_of(words.begin(), words.end(), [&](const char* w) { return value.get<std::string>() == w; });
}

// Refuses, before anything changes, an edit whose fields don't have the types
// the book record keeps: stored as sent, they would break every later read of
// the user's library.
void checkBookEdit(const nlohmann::json& body) {
    // Throws, so the checks below end at the first wrong field and the reply names that one only.
    auto wrong = [](const std::string& key, const char* expected) {
        throw HTTPFailure{400, key + " must be " + expected};
    };
    // Absent keys pass, since an edit sends only what it changes, but an explicit null is refused
    // here: a text field is cleared with an empty string.
    for (const char* key : {"title", "language", "publisher", "publishedDate", "isbn", "description", "editSource"})
        if (body.contains(key) && !body[key].is_string()) wrong(key, "a string");
    for (const char* key : {"authors", "subjects"})
        if (body.contains(key) && !isStringArray(body[key])) wrong(key, "an array of strings");
    if (body.contains("bindingDirection") && !isOneOf(body["bindingDirection"], {"left", "right"}))
        wrong("bindingDirection", "left or right");
    if (body.contains("primaryWritingMode") && !isOneOf(body["primaryWritingMode"], {"horizontal", "vertical"}))
        wrong("primaryWritingMode", "horizontal or vertical");
    if (body.contains("manuallyVerified") && !body["manuallyVerified"].is_boolean()) wrong("manuallyVerified", "a boolean");
    // Null is allowed because it removes the volume. 2 passes, while 2.5 and "2" are refused. The
    // seriesId isn't checked in this function; assignSeries does that when it looks up the series.
    if (body.contains("seriesVolume") && !body["seriesVolume"].is_null() && !body["seriesVolume"].is_number_integer())
        wrong("seriesVolume", "an integer or null");
}

} // namespace

void removeLibraryData(Backend& backend, const std::string& user) {
    // A table name can't be bound as a parameter, so it is joined into the statement; that is fine
    // only because the names come from this fixed list. A new table with rows per user has to be
    // added here and needs an owner column. The books table and stored objects are not touched.
    for (const char* table : {"figures", "chunks", "collections", "series", "readingHistory", "queryEmbeddingSettings",
                              "sampleInstalls"})
        backend.database().execute(std::string("DELETE FROM ") + table + " WHERE owner = ?", {user});
}

void addLibraryRoutes(Router& router, Backend& backend) {
    // Runs before the routes are added, so the handlers find their tables. Existing tables keep
    // their rows across restarts, but for the same reason a column added here would not reach a
    // table that is already there.
    backend.database().script(R"(
        CREATE TABLE IF NOT EXISTS collections (id TEXT PRIMARY KEY, owner TEXT NOT NULL, title TEXT NOT NULL,
                                                bookIds TEXT NOT NULL, createdAt TEXT NOT NULL, updatedAt TEXT NOT NULL);
        CREATE TABLE IF NOT EXISTS series (id TEXT PRIMARY KEY, owner TEXT NOT NULL, title TEXT NOT NULL,
                                           createdAt TEXT NOT NULL, updatedAt TEXT NOT NULL);
        CREATE TABLE IF NOT EXISTS readingHistory (owner TEXT NOT NULL, bookId TEXT NOT NULL, pageNumber INTEGER NOT NULL,
                                                   sessionId TEXT, startedAt TEXT NOT NULL,
                                                   durationMilliseconds INTEGER NOT NULL);
        CREATE TABLE IF NOT EXISTS queryEmbeddingSettings (owner TEXT PRIMARY KEY, provider TEXT NOT NULL,
                                                           keySHA256 TEXT NOT NULL, validatedAt TEXT NOT NULL);
        CREATE TABLE IF NOT EXISTS sampleInstalls (owner TEXT NOT NULL, key TEXT NOT NULL, bookId TEXT NOT NULL,
                                                   PRIMARY KEY (owner, key));
    )");
    // The handlers copy this pointer and run long after this function has returned, so the backend
    // must outlive the router.
    Backend* b = &backend;

    // ---- book record edits and series

    router.add("PATCH", "/books/:bookId", Access::user, [b](Call& call) {
        auto book = ownedBook(*b, call, call.param("bookId"));
        auto body = call.jsonBody();
        // Has to come before the first assignment below, which copies values from the body without
        // looking at their types again.
        checkBookEdit(body);
        for (const char* key : {"title", "authors", "language"})
            if (body.contains(key)) book[key] = body[key];
        bool detailsChanged = false;
        // A book without usable details starts from a default with its own createdAt. The default
        // is only written back when one of the detail fields is really sent, so an edit of the
        // title alone doesn't create details.
        nlohmann::json details = book.contains("details") && book["details"].is_object()
                                     ? book["details"]
                                     : nlohmann::json{{"subjects", nlohmann::json::array()},
                                                      {"manuallyVerified", false},
                                                      {"fieldProvenance", nlohmann::json::object()},
                                                      {"createdAt", nowISO8601()}};
        for (const char* key : {"publisher", "publishedDate", "isbn", "description", "subjects", "bindingDirection",
                                "primaryWritingMode", "manuallyVerified"}) {
            if (!body.contains(key)) continue;
            details[key] = body[key];
            // Records per field where its value came from. Without an editSource the earlier
            // provenance stays as it was, and title, authors and language are not tracked.
            if (body.contains("editSource")) details["fieldProvenance"][key] = body["editSource"];
            detailsChanged = true;
        }
        if (detailsChanged) {
            details["updatedAt"] = nowISO8601();
            book["details"] = details;
        }
        // The series is handled before the volume, so one request can move a book into a series
        // and set its number there. A failed lookup throws before saveBook, and none of the edit
        // is stored.
        if (body.contains("seriesId")) assignSeries(*b, call, book, body["seriesId"]);
        if (body.contains("seriesVolume")) {
            if (body["seriesVolume"].is_null()) book.erase("seriesVolume");
            else if (body["seriesVolume"].is_number_integer()) book["seriesVolume"] = body["seriesVolume"];
            else throw HTTPFailure{400, "seriesVolume must be an integer or null"};
        }
        book["updatedAt"] = nowISO8601();
        saveBook(*b, book);
        replyJSON(call, 200, book);
    });

    router.add("POST", "/series", Access::user, [b](Call& call) {
        auto body = call.jsonBody();
        if (!body.contains("title") || !body["title"].is_string()) throw HTTPFailure{400, "title is required"};
        // Checked before the INSERT, so one bad book id leaves no half-filled series behind.
        auto bookIds = ownedBookIds(*b, call, body.value("bookIds", nlohmann::json::array()));
        std::string id = newIdentifier(), now = nowISO8601();
        b->database().execute("INSERT INTO series (id, owner, title, createdAt, updatedAt) VALUES (?, ?, ?, ?, ?)",
                              {id, call.user, body["title"].get<std::string>(), now, now});
        // The row must be in place by now, because assignSeries reads the series back from the
        // database to copy its title.
        for (const auto& bookId : bookIds) {
            auto book = ownedBook(*b, call, bookId);
            assignSeries(*b, call, book, id);
            saveBook(*b, book);
        }
        // Read after the books are saved, so that bookCount includes them.
        replyJSON(call, 201, seriesRecord(*b, call, id));
    });

    router.add("PATCH", "/series/:seriesId", Access::user, [b](Call& call) {
        const auto& id = call.param("seriesId");
        // Called only for its 404; the record it returns is dropped.
        seriesRecord(*b, call, id);
        auto body = call.jsonBody();
        if (!body.contains("title") || !body["title"].is_string()) throw HTTPFailure{400, "title is required"};
        b->database().execute("UPDATE series SET title = ?, updatedAt = ? WHERE id = ? AND owner = ?",
                              {body["title"].get<std::string>(), nowISO8601(), id, call.user});
        // Brings the title copies in the books back in line with the new name. Books of other
        // series, or of none, are skipped without being saved.
        for (const auto& row : b->database().query("SELECT document FROM books WHERE owner = ?", {call.user})) {
            auto book = storedJSON(Database::text(row[0]));
            if (book.value("seriesId", nlohmann::json()) != id) continue;
            book["seriesTitle"] = body["title"];
            saveBook(*b, book);
        }
        replyJSON(call, 200, seriesRecord(*b, call, id));
    });

    // ---- collections

    router.add("GET", "/collections", Access::user, [b](Call& call) {
        nlohmann::json list = nlohmann::json::array();
        // The id breaks ties between collections with the same createdAt, which keeps the order
        // the same from one request to the next.
        for (const auto& row : b->database().query("SELECT id FROM collections WHERE owner = ? ORDER BY createdAt, id",
                                                   {call.user}))
            list.push_back(collection(*b, call, Database::text(row[0])));
        replyJSON(call, 200, list);
    });

    router.add("POST", "/collections", Access::user, [b](Call& call) {
        auto body = call.jsonBody();
        if (!body.contains("title") || !body["title"].is_string()) throw HTTPFailure{400, "title is required"};
        std::string now = nowISO8601();
        nlohmann::json c = {{"id", newIdentifier()}, {"title", body["title"]},
                            {"bookIds", ownedBookIds(*b, call, body.value("bookIds", nlohmann::json::array()))},
                            {"createdAt", now}, {"updatedAt", now}};
        saveCollection(*b, call, c);
        replyJSON(call, 201, c);
    });

    router.add("PATCH", "/collections/:collectionId", Access::user, [b](Call& call) {
        auto c = collection(*b, call, call.param("collectionId"));
        auto body = call.jsonBody();
        if (!body.contains("title") || !body["title"].is_string()) throw HTTPFailure{400, "title is required"};
        c["title"] = body["title"];
        c["updatedAt"] = nowISO8601();
        saveCollection(*b, call, c);
        replyJSON(call, 200, c);
    });

    // The collection goes; its books stay on the shelf.
    router.add("DELETE", "/collections/:collectionId", Access::user, [b](Call& call) {
        // Without this lookup the DELETE would match no row for an unknown id and the request
        // would still answer 204.
        collection(*b, call, call.param("collectionId"));
        b->database().execute("DELETE FROM collections WHERE id = ? AND owner = ?", {call.param("collectionId"), call.user});
        call.response.status = 204;
    });

    router.add("PUT", "/collections/:collectionId/books/:bookId", Access::user, [b](Call& call) {
        auto c = collection(*b, call, call.param("collectionId"));
        const auto& bookId = call.param("bookId");
        if (!ownsBook(*b, call, bookId)) throw HTTPFailure{404, "book not found"};
        // Adding a book twice leaves a single entry, so the request can be repeated. updatedAt
        // moves forward either way.
        if (std::find(c["bookIds"].begin(), c["bookIds"].end(), bookId) == c["bookIds"].end()) c["bookIds"].push_back(bookId);
        c["updatedAt"] = nowISO8601();
        saveCollection(*b, call, c);
        replyJSON(call, 200, c);
    });

    router.add("DELETE", "/collections/:collectionId/books/:bookId", Access::user, [b](Call& call) {
        auto c = collection(*b, call, call.param("collectionId"));
        // Copies everything but the given id, so ["a", "b", "a"] without "a" becomes ["b"]. The
        // book itself isn't looked up: an id that is not in the list changes nothing, and one
        // whose book is gone can still be removed.
        nlohmann::json kept = nlohmann::json::array();
        for (const auto& id : c["bookIds"])
            if (id != call.param("bookId")) kept.push_back(id);
        c["bookIds"] = kept;
        c["updatedAt"] = nowISO8601();
        saveCollection(*b, call, c);
        replyJSON(call, 200, c);
    });

    // ---- reading status and history

    router.add("PUT", "/books/:bookId/reading-status", Access::user, [b](Call& call) {
        const auto& id = call.param("bookId");
        auto book = ownedBook(*b, call, id);
        auto body = call.jsonBody();
        if (!body.contains("status")) throw HTTPFailure{400, "status is required"};
        const auto& status = body["status"];
        auto& reading = book["reading"];
        // This is a reference into the book, and asking for a missing key has just created it as
        // null. Erasing a key from a value that isn't an object throws, so it must be turned into
        // an object first.
        if (!reading.is_object()) reading = nlohmann::json::object();
        nlohmann::json reply = {{"bookId", id}};
        // Null clears the status along with its time, and the reply then holds only the bookId.
        // Other entries of the reading object are kept.
        if (status.is_null()) {
            reading.erase("status");
            reading.erase("statusUpdatedAt");
        } else if (status == "unread" || status == "finished") {
            reading["status"] = status;
            reading["statusUpdatedAt"] = nowISO8601();
            reply["status"] = status;
            reply["statusUpdatedAt"] = reading["statusUpdatedAt"];
        } else {
            throw HTTPFailure{400, "status must be unread, finished or null"};
        }
        saveBook(*b, book);
        replyJSON(call, 200, reply);
    });

    router.add("POST", "/books/:bookId/reading-history", Access::user, [b](Call& call) {
        const auto& id = call.param("bookId");
        ownedBook(*b, call, id);
        auto body = call.jsonBody();
        if (!body.contains("pageNumber") || !body["pageNumber"].is_number_integer() || !body.contains("startedAt") ||
            !body["startedAt"].is_string() || !body.contains("durationMilliseconds") ||
            !body["durationMilliseconds"].is_number_integer())
            throw HTTPFailure{400, "pageNumber, startedAt and durationMilliseconds are required"};
        // The session is optional: an absent or non-string sessionId is stored as NULL instead of
        // being refused, and the history route returns it as null.
        Value session = body.contains("sessionId") && body["sessionId"].is_string()
                            ? Value(body["sessionId"].get<std::string>())
                            : Value(nullptr);
        b->database().execute("INSERT INTO readingHistory (owner, bookId, pageNumber, sessionId, startedAt, "
                              "durationMilliseconds) VALUES (?, ?, ?, ?, ?, ?)",
                              {call.user, id, body["pageNumber"].get<std::int64_t>(), session,
                               body["startedAt"].get<std::string>(), body["durationMilliseconds"].get<std::int64_t>()});
        call.response.status = 204;
    });

    router.add("GET", "/books/reading-history", Access::user, [b](Call& call) {
        std::string bookId = call.request.get_param_value("bookId");
        ownedBook(*b, call, bookId);
        std::int64_t limit = 500;
        double minimum = 0;
        // stoll throws both for text that is no number and for one out of range; either becomes a
        // 400 here.
        try {
            if (call.request.has_param("limit")) limit = std::stoll(call.request.get_param_value("limit"));
        } catch (...) {
            throw HTTPFailure{400, "limit and minDurationSeconds must be numbers"};
        }
        if (call.request.has_param("minDurationSeconds")) {
            auto parsed = tomelet::parseDecimalNumber(call.request.get_param_value("minDurationSeconds"));
            // Infinity and NaN have no integer value, so they must be refused before the
            // conversion to milliseconds below.
            if (!parsed || !std::isfinite(*parsed)) throw HTTPFailure{400, "limit and minDurationSeconds must be numbers"};
            minimum = *parsed;
        }
        nlohmann::json list = nlohmann::json::array();
        for (const auto& row : b->database().query(
                 "SELECT pageNumber, sessionId, startedAt, durationMilliseconds FROM readingHistory "
                 "WHERE owner = ? AND bookId = ? AND durationMilliseconds >= ? ORDER BY startedAt DESC LIMIT ?",
                 {call.user, bookId, static_cast<std::int64_t>(std::ceil(minimum * 1000)), limit})) {
            nlohmann::json record = {{"pageNumber", Database::integer(row[0])}, {"startedAt", Database::text(row[2])},
                                     {"durationMilliseconds", Database::integer(row[3])}};
            record["sessionId"] = std::holds_alternative<std::string>(row[1]) ? nlohmann::json(Database::text(row[1]))
                                                                              : nlohmann::json(nullptr);
            list.push_back(record);
        }
        replyJSON(call, 200, list);
    });

    // ---- search

    router.add("POST", "/search/semantic", Access::user, [b](Call& call) {
        auto body = call.jsonBody();
        if (!body.contains("query") || !body["query"].is_string() || !body.contains("limit") ||
            !body["limit"].is_number_integer())
            throw HTTPFailure{400, "query and limit are required"};
        std::string query = body["query"];
        const std::string wanted = searchFolded(query);
        // Clamped before the cast, because -1 as an unsigned size would become a huge limit. A
        // negative limit acts as 0 and returns no hits.
        auto limit = static_cast<std::size_t>(std::max<std::int64_t>(0, body["limit"].get<std::int64_t>()));
        std::vector<nlohmann::json> hits;
        std::map<std::string, std::string> titles;
        for (const auto& row : b->database().query("SELECT document FROM books WHERE owner = ?", {call.user})) {
            auto book = storedJSON(Database::text(row[0]));
            // Filled before the skips below, since the chunk hits further down need the title even
            // of books without page texts.
            titles[book["id"]] = book.value("title", "");
            // An empty needle is found at any position and has length 0, so the counting loop
            // below would never move on. This test is what keeps it finite.
            if (wanted.empty() || !book.contains("pagesObject")) continue;
            auto object = b->storage().object(book["pagesObject"]);
            if (!object) continue;
            std::ifstream in(object->path, std::ios::binary);
            auto pages = tomelet::parseBoundedJSON(std::string(std::istreambuf_iterator<char>(in), {}));
            if (!pages.is_array()) continue;
            for (const auto& page : pages) {
                std::string text = page.value("text", "");
                const std::string haystack = searchFolded(text);
                std::size_t count = 0;
                // Moves on by the full length of the match, so overlapping matches count once:
                // "aa" occurs twice in "aaaa", not three times.
                for (auto at = haystack.find(wanted); at != std::string::npos; at = haystack.find(wanted, at + wanted.size()))
                    ++count;
                if (count == 0) continue;
                hits.push_back({{"bookId", book["id"]}, {"title", book.value("title", "")},
                                {"pageNumber", page.value("pageNumber", 0)}, {"text", text},
                                {"score", static_cast<double>(count)}});
            }
        }
        bool configured = settingsReply(*b, call.user)["configured"].get<bool>();
        if (configured && !query.empty()) {
            for (const auto& row : b->database().query("SELECT bookId, pageNumber, text, vector FROM chunks WHERE owner = ?",
                                                       {call.user})) {
                auto vector = storedJSON(Database::text(row[3]));
                // The query is embedded again for each chunk in the dimension of that chunk, so
                // stored vectors of different lengths can live side by side. An empty or
                // unreadable vector scores 0 or -2 and is skipped.
                double score = cosine(embedQuery(query, vector.size()), vector);
                if (score <= 0) continue;
                hits.push_back({{"bookId", Database::text(row[0])}, {"title", titles[Database::text(row[0])]},
                                {"pageNumber", Database::integer(row[1])}, {"text", Database::text(row[2])},
                                {"score", score}});
            }
        }
        // Word hits score a whole count of at least 1 and cosines reach about 1 at most, so word
        // hits lead in a hybrid result. Equal scores keep the order in which they were collected.
        std::stable_sort(hits.begin(), hits.end(),
                         [](const auto& x, const auto& y) { return x["score"].template get<double>() > y["score"].template get<double>(); });
        // Cut only after sorting, so the best hits remain whatever book they came from.
        if (hits.size() > limit) hits.resize(limit);
        replyJSON(call, 200, {{"mode", configured ? "hybrid" : "lexical"},
                              {"queryEmbedding", {{"status", configured ? "ok" : "not_registered"}}},
                              {"hits", hits}});
    });

    // ---- account settings

    router.add("GET", "/settings/query-embedding", Access::user,
               [b](Call& call) { replyJSON(call, 200, settingsReply(*b, call.user)); });

    router.add("PUT", "/settings/query-embedding", Access::user, [b](Call& call) {
        auto body = call.jsonBody();
        std::string provider = body.value("provider", "");
        // An unknown or absent provider is a 400, while an empty or missing key gets 422 with the
        // code key_rejected, so a client can tell the two apart.
        if (provider != "deepinfra" && provider != "huggingface") throw HTTPFailure{400, "unknown provider"};
        if (!body.contains("apiKey") || !body["apiKey"].is_string() || body["apiKey"].get<std::string>().empty())
            throw HTTPFailure{422, "key_rejected"};
        // Only a digest of the key is kept: nothing here calls the provider.
        b->database().execute("INSERT OR REPLACE INTO queryEmbeddingSettings (owner, provider, keySHA256, validatedAt) "
                              "VALUES (?, ?, ?, ?)",
                              {call.user, provider, sha256Hex(body["apiKey"].get<std::string>()), nowISO8601()});
        replyJSON(call, 200, settingsReply(*b, call.user));
    });

    router.add("DELETE", "/settings/query-embedding", Access::user, [b](Call& call) {
        // Deleting a setting that isn't there is no error; the reply reports configured as false
        // in both cases.
        b->database().execute("DELETE FROM queryEmbeddingSettings WHERE owner = ?", {call.user});
        replyJSON(call, 200, settingsReply(*b, call.user));
    });

    // ---- samples

    router.add("GET", "/samples", Access::user, [b](Call& call) {
        replyJSON(call, 200, nlohmann::json::array({sampleRecord(installedSample(*b, call.user))}));
    });

    router.add("POST", "/samples/:sampleKey/install", Access::user, [b](Call& call) {
        if (call.param("sampleKey") != kSampleKey) throw HTTPFailure{404, "no such sample"};
        // Makes the install repeatable: a second request returns the existing book with 200 and
        // creates no second copy.
        if (auto existing = installedSample(*b, call.user)) {
            replyJSON(call, 200, sampleRecord(existing));
            return;
        }
        std::string id = newIdentifier(), now = nowISO8601();
        std::string key = "books/" + id + "/source/sample.pdf";
        // Stored before the book row is written, so a failure here leaves no book that points to
        // an object that was never saved. The new id in the key gives each install its own file.
        b->storage().put(key, samplePDF(), "application/pdf");
        // The page count has to agree with samplePDF(), which builds exactly one page.
        nlohmann::json book = {{"id", id}, {"title", "Tomelet サンプル"}, {"authors", {"Tomelet"}}, {"language", "ja"},
                               {"pageCount", 1}, {"status", "ready"},
                               {"metadata", {{"sourceKind", "sample"}, {"sampleKey", kSampleKey}}},
                               {"sourceObject", key}, {"createdAt", now}, {"updatedAt", now}};
        b->database().execute("INSERT INTO books (id, owner, document, createdAt) VALUES (?, ?, ?, ?)",
                              {id, call.user, book.dump(), now});
        // Replaces instead of inserting because a row for this owner and key may remain from a
        // sample whose book was deleted; a plain INSERT would then break the primary key.
        b->database().execute("INSERT OR REPLACE INTO sampleInstalls (owner, key, bookId) VALUES (?, ?, ?)",
                              {call.user, kSampleKey, id});
        replyJSON(call, 200, sampleRecord(id));
    });
}

} // namespace devbackend
