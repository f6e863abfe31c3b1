// Highlights, notes and bookmarks of a user's book with a change feed, and
// the book's reading positions on each of the user's devices.
//
// Every write takes the next number of one sequence; the change feed lists a
// book's annotations whose latest write is after the cursor, oldest first.
// A deleted annotation stays as a row without a record so the feed can tell
// other devices. Cursors are opaque and deliberately contain "+", "/", "="
// and "&", so a client that doesn't encode query values breaks visibly.
#include "backend.h"
#include "codec.h"

#include <mutex>

namespace devbackend {

namespace {

// One writer at a time: each write reads the current row, takes the next
// sequence number and stores, and no other write may come in between.
std::mutex& writeMutex() {
    // One mutex for the whole process, shared by annotations, reading positions and the removal of
    // a user's data. It isn't recursive, so code that holds it must not call anything that takes
    // it again.
    static std::mutex m;
    return m;
}

constexpr const char* kCursorPrefix = "c+/";
constexpr const char* kCursorSuffix = "&=";
constexpr long long kMaximumLimit = 500;

// Sequence 42 becomes "c+/42&="; sequenceOf turns it back into 42.
std::string cursorFor(long long sequence) { return kCursorPrefix + std::to_string(sequence) + kCursorSuffix; }

long long sequenceOf(const std::string& cursor) {
    std::string prefix = kCursorPrefix, suffix = kCursorSuffix;
    // The length check asks for at least one character between prefix and suffix, so "c+/&=" is
    // refused and the substr below can't be given a negative length.
    if (cursor.size() <= prefix.size() + suffix.size() || cursor.rfind(prefix, 0) != 0 ||
        cursor.compare(cursor.size() - suffix.size(), suffix.size(), suffix) != 0)
        throw HTTPFailure{400, "invalid cursor"};
    std::string digits = cursor.substr(prefix.size(), cursor.size() - prefix.size() - suffix.size());
    // Eighteen digits fit a long long with room to spare, so stoll can't overflow, and with digits
    // alone a sign such as in "-1" is refused.
    if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos)
        throw HTTPFailure{400, "invalid cursor"};
    return std::stoll(digits);
}

// Call this only with writeMutex held: the update and the read are two statements, and a second
// writer between them would make both read the same number. The counter is shared by all users,
// books and reading positions, so the numbers within one book have gaps but always rise.
long long nextSequence(Database& db) {
    db.execute("UPDATE annotationSequence SET value = value + 1");
    return Database::integer(db.query("SELECT value FROM annotationSequence")[0][0]);
}

// The JSON type decides, not the value: 3 passes, while 3.0 and "3" don't.
bool isInteger(const nlohmann::json& body, const char* key) {
    return body.contains(key) && body[key].is_number_integer();
}
// Missing and null both pass as not given; hasValue then decides whether there is anything to
// store.
bool isOptionalString(const nlohmann::json& body, const char* key) {
    return !body.contains(key) || body[key].is_null() || body[key].is_string();
}
bool hasValue(const nlohmann::json& body, const char* key) { return body.contains(key) && !body[key].is_null(); }

// The record's own fields from a request body; throws 400 when the body
// doesn't fit the kind.
nlohmann::json recordFields(const std::string& kind, const nlohmann::json& body) {
    // Only the fields named below are copied, so an "id" or "createdAt" in the body has no effect.
    // The result replaces the stored record as a whole: an optional field left out of an update is
    // gone afterwards.
    nlohmann::json out = nlohmann::json::object();
    if (kind == "highlight") {
        static const std::vector<std::string> colors{"yellow", "blue", "pink", "orange", "underline"};
        if (!isInteger(body, "pageNumber")) throw HTTPFailure{400, "pageNumber is required"};
        if (hasValue(body, "color") &&
            (!body["color"].is_string() ||
             std::find(colors.begin(), colors.end(), body["color"].get<std::string>()) == colors.end()))
            throw HTTPFailure{400, "invalid color"};
        if (!body.contains("selectors") || !body["selectors"].is_array()) throw HTTPFailure{400, "selectors are required"};
        // Only the type of a selector is checked; its other members are stored and returned as
        // they came.
        for (const auto& s : body["selectors"])
            if (!s.is_object() || !s.contains("type") || !s["type"].is_string()) throw HTTPFailure{400, "invalid selector"};
        if (!isOptionalString(body, "quote")) throw HTTPFailure{400, "invalid quote"};
        out["pageNumber"] = body["pageNumber"];
        // A missing and a null color both become "yellow", while an unlisted one such as "green"
        // has already been refused.
        out["color"] = hasValue(body, "color") ? body["color"] : nlohmann::json("yellow");
        out["selectors"] = body["selectors"];
        if (hasValue(body, "quote")) out["quote"] = body["quote"];
    } else if (kind == "note") {
        if (!body.contains("body") || !body["body"].is_string()) throw HTTPFailure{400, "body is required"};
        if (hasValue(body, "pageNumber") && !body["pageNumber"].is_number_integer())
            throw HTTPFailure{400, "invalid pageNumber"};
        if (hasValue(body, "tags")) {
            if (!body["tags"].is_array()) throw HTTPFailure{400, "invalid tags"};
            for (const auto& t : body["tags"])
                if (!t.is_string()) throw HTTPFailure{400, "invalid tags"};
        }
        if (!isOptionalString(body, "highlightId")) throw HTTPFailure{400, "invalid highlightId"};
        out["body"] = body["body"];
        if (hasValue(body, "pageNumber")) out["pageNumber"] = body["pageNumber"];
        // Taken over unchecked and, unlike the other optional fields, kept even when it is null.
        if (body.contains("selector")) out["selector"] = body["selector"];
        // Readers can rely on an array: no tags and null tags are both stored as an empty one.
        out["tags"] = hasValue(body, "tags") ? body["tags"] : nlohmann::json::array();
        if (hasValue(body, "highlightId")) out["highlightId"] = body["highlightId"];
    } else {
        // Every kind other than "highlight" and "note" is handled as a bookmark.
        if (!isInteger(body, "pageNumber")) throw HTTPFailure{400, "pageNumber is required"};
        if (!isOptionalString(body, "label")) throw HTTPFailure{400, "invalid label"};
        out["pageNumber"] = body["pageNumber"];
        // A bookmark without a label keeps none; the snapshot shows it as "".
        if (hasValue(body, "label")) out["label"] = body["label"];
    }
    return out;
}

nlohmann::json snapshotRecord(const std::string& kind, const std::string& bookID, const Row& row) {
    // row: id, fields, createdAt, updatedAt
    auto record = storedJSON(Database::text(row[1]));
    // These come from the row's columns and are set after the stored fields are read, so the
    // columns decide. The queries must select the columns in the order given above.
    record["id"] = Database::text(row[0]);
    record["bookId"] = bookID;
    record["createdAt"] = Database::text(row[2]);
    record["updatedAt"] = Database::text(row[3]);
    if (kind == "bookmark" && !record.contains("label")) record["label"] = "";
    return record;
}

// Registers PUT and DELETE for one kind of annotation. The handlers run long after this call has
// returned, so they copy the kind; the backend is held by pointer and has to outlive the router's
// use of them.
void addItemRoutes(Router& router, Backend* b, const std::string& kind, const std::string& collection) {
    std::string pattern = "/books/:bookId/" + collection + "/:id";
    router.add("PUT", pattern, Access::user, [b, kind](Call& call) {
        const auto& bookID = call.param("bookId");
        const auto& id = call.param("id");
        ownedBook(*b, call, bookID);
        if (id.empty()) throw HTTPFailure{400, "id is required"};
        // The body is checked before the lock and the counter, so a refused request neither delays
        // other writers nor uses up a number.
        auto fields = recordFields(kind, call.jsonBody());
        auto& db = b->database();
        std::lock_guard lock(writeMutex());
        auto now = nowISO8601();
        // Only a live row passes on its creation time. An item made at 10:00 and changed at 11:00
        // keeps createdAt 10:00; if it is deleted at 12:00 and put again at 13:00, both times are
        // 13:00.
        auto rows = db.query("SELECT createdAt FROM annotations WHERE owner = ? AND bookId = ? AND kind = ? AND id = ? "
                             "AND deleted = 0",
                             {call.user, bookID, kind, id});
        std::string createdAt = rows.empty() ? now : Database::text(rows[0][0]);
        auto sequence = nextSequence(db);
        // A deleted item still has its row, so putting it again meets the conflict and revives
        // that row. The new sequence moves the item to the end of the feed, so a device that has
        // already seen it gets it again.
        db.execute("INSERT INTO annotations (owner, bookId, kind, id, fields, deleted, sequence, createdAt, updatedAt) "
                   "VALUES (?, ?, ?, ?, ?, 0, ?, ?, ?) ON CONFLICT (owner, bookId, kind, id) DO UPDATE SET "
                   "fields = excluded.fields, deleted = 0, sequence = excluded.sequence, "
                   "createdAt = excluded.createdAt, updatedAt = excluded.updatedAt",
                   {call.user, bookID, kind, id, fields.dump(), sequence, createdAt, now});
        replyJSON(call, 200, {{"id", id}});
    });
    router.add("DELETE", pattern, Access::user, [b, kind](Call& call) {
        const auto& bookID = call.param("bookId");
        const auto& id = call.param("id");
        ownedBook(*b, call, bookID);
        auto& db = b->database();
        std::lock_guard lock(writeMutex());
        // A deleted row doesn't count as found, so a second DELETE gives 404 and takes no number;
        // the feed doesn't announce the deletion again.
        auto rows = db.query("SELECT 1 FROM annotations WHERE owner = ? AND bookId = ? AND kind = ? AND id = ? "
                             "AND deleted = 0",
                             {call.user, bookID, kind, id});
        if (rows.empty()) throw HTTPFailure{404, kind + " not found"};
        auto sequence = nextSequence(db);
        // The content is emptied but the row gets a new sequence, which puts the deletion after
        // the cursors already handed out. The fields stay valid JSON because the feed parses them
        // for deleted rows too.
        db.execute("UPDATE annotations SET deleted = 1, fields = '{}', sequence = ?, updatedAt = ? "
                   "WHERE owner = ? AND bookId = ? AND kind = ? AND id = ?",
                   {sequence, nowISO8601(), call.user, bookID, kind, id});
        replyJSON(call, 200, {{"id", id}, {"deleted", true}});
    });
}

// `latest`, `furthest` and `thisDevice` over the devices in the order they
// first reported: a later entry wins only when strictly later (latest) or
// further on, then later (furthest).
nlohmann::json positionState(const std::vector<nlohmann::json>& devices, const std::optional<std::string>& deviceID) {
    // Without any device the reply has an empty list and none of the other three members; the
    // pointers below need at least one entry.
    nlohmann::json state = {{"devices", devices}};
    if (devices.empty()) return state;
    const nlohmann::json* latest = &devices.front();
    const nlohmann::json* furthest = &devices.front();
    // With A on page 40 at 10:00, B on page 25 at 12:00 and C on page 40 at 11:00, latest is B,
    // and furthest is C, which ties with A on the page but reported later.
    for (const auto& d : devices) {
        // Timestamps are written in one fixed form, so text order is time order.
        if (d["updatedAt"].get<std::string>() > (*latest)["updatedAt"].get<std::string>()) latest = &d;
        auto page = d["pageNumber"].get<long long>(), best = (*furthest)["pageNumber"].get<long long>();
        if (page > best ||
            (page == best && d["updatedAt"].get<std::string>() > (*furthest)["updatedAt"].get<std::string>()))
            furthest = &d;
    }
    state["latest"] = *latest;
    state["furthest"] = *furthest;
    // A device that hasn't reported for this book leaves "thisDevice" out rather than null.
    if (deviceID)
        for (const auto& d : devices)
            if (d["deviceId"] == *deviceID) state["thisDevice"] = d;
    return state;
}

} // namespace

void addAnnotationRoutes(Router& router, Backend& backend) {
    // The script can run on an existing database: tables are only made when missing, and the
    // counter row is only inserted into an empty table. A restart therefore continues the
    // numbering and old cursors stay valid. The counter starts at 0, so the first write gets 1.
    backend.database().script(R"(
        CREATE TABLE IF NOT EXISTS annotations (owner TEXT NOT NULL, bookId TEXT NOT NULL, kind TEXT NOT NULL,
            id TEXT NOT NULL, fields TEXT NOT NULL, deleted INTEGER NOT NULL, sequence INTEGER NOT NULL,
            createdAt TEXT NOT NULL, updatedAt TEXT NOT NULL, PRIMARY KEY (owner, bookId, kind, id));
        CREATE INDEX IF NOT EXISTS annotationsFeed ON annotations (owner, bookId, sequence);
        CREATE TABLE IF NOT EXISTS annotationSequence (value INTEGER NOT NULL);
        INSERT INTO annotationSequence (value) SELECT 0 WHERE NOT EXISTS (SELECT 1 FROM annotationSequence);
        CREATE TABLE IF NOT EXISTS readingPositions (owner TEXT NOT NULL, bookId TEXT NOT NULL, deviceId TEXT NOT NULL,
            document TEXT NOT NULL, firstReported INTEGER NOT NULL, PRIMARY KEY (owner, bookId, deviceId));
    )");
    Backend* b = &backend;

    router.add("GET", "/books/:bookId/annotations", Access::user, [b](Call& call) {
        const auto& bookID = call.param("bookId");
        ownedBook(*b, call, bookID);
        nlohmann::json snapshot = {{"highlights", nlohmann::json::array()},
                                   {"notes", nlohmann::json::array()},
                                   {"bookmarks", nlohmann::json::array()}};
        for (auto [kind, key] : {std::pair{"highlight", "highlights"}, {"note", "notes"}, {"bookmark", "bookmarks"}}) {
            // Ordered by latest write, not by creation: an item that is changed moves to the end
            // of its list.
            for (const auto& row : b->database().query(
                     "SELECT id, fields, createdAt, updatedAt FROM annotations WHERE owner = ? AND bookId = ? AND "
                     "kind = ? AND deleted = 0 ORDER BY sequence",
                     {call.user, bookID, std::string(kind)}))
                snapshot[key].push_back(snapshotRecord(kind, bookID, row));
        }
        replyJSON(call, 200, snapshot);
    });

    router.add("GET", "/books/:bookId/annotations/sync", Access::user, [b](Call& call) {
        const auto& bookID = call.param("bookId");
        ownedBook(*b, call, bookID);
        long long limit = kMaximumLimit;
        if (call.request.has_param("limit")) {
            auto text = call.request.get_param_value("limit");
            if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
                throw HTTPFailure{400, "invalid limit"};
            // Out-of-range limits are adjusted, not refused: 0 becomes 1 and 9999 becomes 500. At
            // most nine digits get this far, so stoll can't overflow.
            limit = std::clamp(std::stoll(text), 1LL, kMaximumLimit);
        }
        // Sequences begin at 1, so without a cursor 0 selects everything, including rows of
        // deleted items.
        long long since = call.request.has_param("since") ? sequenceOf(call.request.get_param_value("since")) : 0;
        // Taken before the query, so the time reported is not later than the read it describes.
        auto syncedAt = nowISO8601();
        // One row more than the limit is asked for, just to learn whether more follow. With limit
        // 2 and rows 5, 8 and 9, row 9 is dropped, hasMore is true and the cursor is made from 8,
        // so the next page starts with 9.
        auto rows = b->database().query(
            "SELECT kind, id, fields, deleted, sequence, createdAt, updatedAt FROM annotations "
            "WHERE owner = ? AND bookId = ? AND sequence > ? ORDER BY sequence LIMIT ?",
            {call.user, bookID, static_cast<std::int64_t>(since), static_cast<std::int64_t>(limit + 1)});
        bool hasMore = static_cast<long long>(rows.size()) > limit;
        if (hasMore) rows.resize(static_cast<std::size_t>(limit));
        nlohmann::json changes = nlohmann::json::array();
        for (const auto& row : rows) {
            // A deleted row holds "{}", so its change consists only of what is added below. Unlike
            // the snapshot, a change has no bookId, and a bookmark without a label gets no empty
            // one.
            nlohmann::json change = storedJSON(Database::text(row[2]));
            change["kind"] = Database::text(row[0]);
            change["id"] = Database::text(row[1]);
            change["deleted"] = Database::integer(row[3]) != 0;
            change["createdAt"] = Database::text(row[5]);
            change["updatedAt"] = Database::text(row[6]);
            changes.push_back(std::move(change));
        }
        nlohmann::json page = {{"syncedAt", syncedAt}, {"hasMore", hasMore}, {"changes", changes}};
        // A page without changes names no cursor: the client keeps its own.
        if (!rows.empty()) page["nextCursor"] = cursorFor(Database::integer(rows.back()[4]));
        replyJSON(call, 200, page);
    });

    addItemRoutes(router, b, "highlight", "highlights");
    addItemRoutes(router, b, "note", "notes");
    addItemRoutes(router, b, "bookmark", "bookmarks");

    router.add("PUT", "/books/:bookId/reading-position", Access::user, [b](Call& call) {
        const auto& bookID = call.param("bookId");
        ownedBook(*b, call, bookID);
        auto body = call.jsonBody();
        if (!body.contains("deviceId") || !body["deviceId"].is_string() || body["deviceId"].get<std::string>().empty())
            throw HTTPFailure{400, "deviceId is required"};
        if (!isInteger(body, "pageNumber")) throw HTTPFailure{400, "pageNumber is required"};
        if (!isOptionalString(body, "deviceName")) throw HTTPFailure{400, "invalid deviceName"};
        auto deviceID = body["deviceId"].get<std::string>();
        // The whole position is stored as one document. A device that gives no name is listed
        // under its id, so "deviceName" is always a string.
        nlohmann::json position = {{"deviceId", deviceID},
                                   {"deviceName", hasValue(body, "deviceName") ? body["deviceName"] : body["deviceId"]},
                                   {"pageNumber", body["pageNumber"]},
                                   {"updatedAt", nowISO8601()}};
        if (hasValue(body, "position")) position["position"] = body["position"];
        auto& db = b->database();
        std::lock_guard lock(writeMutex());
        // This number only fixes the device's place in the list when it first reports: the
        // conflict branch below leaves firstReported alone, so later reports don't reorder the
        // devices. They still use up a number, which the annotation feed merely sees as a gap.
        auto sequence = nextSequence(db);
        db.execute("INSERT INTO readingPositions (owner, bookId, deviceId, document, firstReported) VALUES (?, ?, ?, ?, ?) "
                   "ON CONFLICT (owner, bookId, deviceId) DO UPDATE SET document = excluded.document",
                   {call.user, bookID, deviceID, position.dump(), sequence});
        replyJSON(call, 200, position);
    });

    router.add("GET", "/books/:bookId/reading-position", Access::user, [b](Call& call) {
        const auto& bookID = call.param("bookId");
        ownedBook(*b, call, bookID);
        std::optional<std::string> deviceID;
        if (call.request.has_param("deviceId")) deviceID = call.request.get_param_value("deviceId");
        std::vector<nlohmann::json> devices;
        // The order matters to positionState: between devices equal in page and time, the one that
        // reported first wins.
        for (const auto& row : b->database().query(
                 "SELECT document FROM readingPositions WHERE owner = ? AND bookId = ? ORDER BY firstReported",
                 {call.user, bookID}))
            devices.push_back(storedJSON(Database::text(row[0])));
        replyJSON(call, 200, positionState(devices, deviceID));
    });
}

// Both deletes happen under one lock, so no write can land between them. The counter isn't reset,
// because it serves all users and their cursors depend on it only rising.
void removeAnnotationData(Backend& backend, const std::string& user) {
    std::lock_guard lock(writeMutex());
    backend.database().execute("DELETE FROM annotations WHERE owner = ?", {user});
    backend.database().execute("DELETE FROM readingPositions WHERE owner = ?", {user});
}

} // namespace devbackend
