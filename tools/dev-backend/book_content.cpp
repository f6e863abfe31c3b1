// What a book holds beyond its record: page images and the page manifest,
// figures, Docling documents (with the digest check of a rewrite), exports
// and the processing state. Everything is the calling user's own.
#include "backend.h"
#include "codec.h"
#include "uploads.h"

#include "agent/readmodel/document_read_index.h"
#include "agent/readmodel/figure_projection.h"
#include "platform/core/bounded_json.h"

#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <fstream>

namespace devbackend {

namespace {

// Loads the whole object into memory. A key that storage doesn't know ends in an HTTPFailure,
// which dispatch turns into a 404 reply unless the caller catches it, as the Docling commit does
// for the previous enrichment.
std::string readObject(Backend& backend, const std::string& key) {
    auto object = backend.storage().object(key);
    if (!object) throw HTTPFailure{404, "the file is not stored"};
    std::ifstream in(object->path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stored bytes go out unchanged, with the content type the caller names. The status set first
// does no harm when readObject throws, because dispatch then replaces the reply with the failure's
// own status.
void replyObject(Backend& backend, Call& call, const std::string& key, const std::string& contentType) {
    call.response.status = 200;
    call.response.set_content(readObject(backend, key), contentType);
}

// A checked commit of the caller's session named in the path, with its
// request body and its files by name.
struct Committed {
    // The parsed request that began the session, not the body of the commit call. The commit
    // routes take page sizes, schema names and the like from here.
    nlohmann::json body;
    // Keyed by the name given to describedFile when the session began: a page number in decimal
    // such as "7", a figure's id, an artifact name, or "manifest", "base" or "file". The commit
    // routes look files up with at(), so both sides must build the name the same way.
    std::map<std::string, PlannedFile> files;
};

// Begin and commit must pass the same kind string, such as "pages" or "export-html". Without a
// matches function the commit body has to equal the stored request byte for byte, so even
// different spacing fails. The Docling bundle passes its own comparison because its commit body
// carries more keys than the request did.
Committed commitSession(Backend& backend, const Call& call, const std::string& bookId, const std::string& kind,
                        const std::function<bool(const nlohmann::json& request)>& matches = {}) {
    Committed result;
    auto files = commitUpload(backend, call, bookId, kind, call.param("uploadId"), [&](const std::string& requested) {
        // Filled in as a side effect of the check, before the comparison, so matches sees the
        // parsed request and the caller finds it in the result afterwards.
        result.body = storedJSON(requested);
        return matches ? matches(result.body) : requested == call.request.body;
    });
    // The key is copied from file.name before the value is moved out, since a map's pair builds
    // its first member first. If two files had the same name, emplace would keep the first.
    for (auto& file : files) result.files.emplace(file.name, std::move(file));
    return result;
}

// For families with several files: the client gets the targets of the session as they are and
// sends the uploadId back in the path of the commit.
nlohmann::json sessionReply(const BegunUpload& begun) { return {{"uploadId", begun.uploadId}, {"targets", begun.targets}}; }

// The reply of a family with one file per session.
nlohmann::json singleTargetReply(const BegunUpload& begun, const std::string& name) {
    // The name must be the one given to describedFile. The targets are const here, and indexing
    // const JSON with a missing key is undefined behaviour instead of an insertion.
    return {{"uploadId", begun.uploadId}, {"target", begun.targets[name]}};
}

// Changes only the copy in memory, so it has to come before saveBook to have an effect.
void touch(nlohmann::json& book) { book["updatedAt"] = nowISO8601(); }

// The stored object of the book's uploaded first page image, if any.
std::optional<std::string> pageOneImage(const nlohmann::json& book) {
    // Each level is tested before it is indexed, because the book is const and a missing key must
    // not be looked up with []. A missing or malformed entry at any level counts as no image.
    if (!book.contains("pageImages") || !book["pageImages"].is_object()) return std::nullopt;
    const auto& images = book["pageImages"];
    // Page images are kept in an object keyed by the page number as text, not in an array, so page
    // one is the key "1" that the pages commit writes with std::to_string.
    if (!images.contains("1") || !images["1"].is_object() || !images["1"].contains("key") ||
        !images["1"]["key"].is_string())
        return std::nullopt;
    return images["1"]["key"].get<std::string>();
}

// Returns a reference into the given book, so a change through it is a change of the book and
// lasts only as long as that object. Metadata that is missing or not an object is replaced by an
// empty object, which makes indexing the result valid.
nlohmann::json& metadataOf(nlohmann::json& book) {
    if (!book.contains("metadata") || !book["metadata"].is_object()) book["metadata"] = nlohmann::json::object();
    return book["metadata"];
}

// The digest of the book's current DoclingDocument, or empty when none is stored.
std::string documentSha256(const nlohmann::json& book) {
    // A book can have a docling object without a digest in it, so both levels are tested. Callers
    // use the empty string as "nothing to compare with".
    if (!book.contains("docling") || !book["docling"].contains("documentSha256")) return {};
    return book["docling"]["documentSha256"].get<std::string>();
}

// Refuses a change based on another document than the stored one.
void checkExpectedDocument(const nlohmann::json& book, const nlohmann::json& expected) {
    // Null is the caller's way of saying that it makes no claim about the stored document, so the
    // change goes ahead whatever is stored.
    if (expected.is_null()) return;
    if (!expected.is_string()) throw HTTPFailure{400, "expectedDocumentSha256 must be a string or null"};
    // With digest A stored, an expected A passes and an expected B gives 409. With no document
    // stored yet, any string passes, as there is nothing the change could overwrite.
    std::string current = documentSha256(book);
    if (!current.empty() && expected.get<std::string>() != current)
        throw HTTPFailure{409, "the document changed since it was read"};
}

// The document column holds the complete record as JSON. The other columns repeat a few of its
// values so SQL can select and sort: by page, then by age, with the id settling ties so the order
// stays the same between calls.
nlohmann::json figureRecords(Backend& backend, const std::string& owner, const std::string& bookId) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& row : backend.database().query(
             "SELECT document FROM figures WHERE owner = ? AND bookId = ? ORDER BY pageNumber, createdAt, id",
             {owner, bookId}))
        list.push_back(storedJSON(Database::text(row[0])));
    return list;
}

// The owner is part of the condition, so a figure of another user looks the same as one that
// doesn't exist.
std::optional<nlohmann::json> figureRecord(Backend& backend, const Call& call, const std::string& bookId,
                                           const std::string& figureId) {
    auto rows = backend.database().query("SELECT document FROM figures WHERE owner = ? AND bookId = ? AND id = ?",
                                         {call.user, bookId, figureId});
    if (rows.empty()) return std::nullopt;
    return storedJSON(Database::text(rows[0][0]));
}

// Writes the whole row: a record with the same bookId and id is replaced, not merged, so callers
// must pass the keys they want to keep. The record needs bookId, id, createdAt as strings and
// pageNumber as an integer, because the columns are filled from them.
void saveFigure(Backend& backend, const Call& call, const nlohmann::json& record) {
    backend.database().execute(
        "INSERT OR REPLACE INTO figures (owner, bookId, id, pageNumber, createdAt, document) VALUES (?, ?, ?, ?, ?, ?)",
        {call.user, record["bookId"].get<std::string>(), record["id"].get<std::string>(),
         record["pageNumber"].get<std::int64_t>(), record["createdAt"].get<std::string>(), record.dump()});
}

// The vectors of the enrichment's page chunks, for the library search.
void indexChunks(Backend& backend, const std::string& owner, const std::string& bookId, const std::string& enrichment) {
    // The chunks table has no key that would catch repeats, so the old rows go first; otherwise
    // each commit would add the book's chunks again. This happens before the parse, so an
    // enrichment that can't be read leaves the book with no chunks instead of outdated ones.
    backend.database().execute("DELETE FROM chunks WHERE bookId = ?", {bookId});
    auto document = tomelet::parseBoundedJSON(enrichment);
    if (!document.is_object() || !document.contains("apple_ocr_pages") || !document["apple_ocr_pages"].is_array()) return;
    // Malformed pages and chunks are skipped one by one, so a bad entry doesn't cost the book its
    // other chunks.
    for (const auto& page : document["apple_ocr_pages"]) {
        if (!page.is_object() || !page.contains("chunks") || !page["chunks"].is_array()) continue;
        std::int64_t pageNumber = page.value("pageNumber", 0);
        for (const auto& chunk : page["chunks"]) {
            if (!chunk.is_object() || !chunk.contains("embedding") || !chunk["embedding"].is_array()) continue;
            // The vector is stored as the JSON text of its array, not as binary. A chunk without
            // text is still stored, with an empty string.
            backend.database().execute(
                "INSERT INTO chunks (owner, bookId, pageNumber, text, vector) VALUES (?, ?, ?, ?, ?)",
                {owner, bookId, pageNumber, chunk.value("text", std::string{}), chunk["embedding"].dump()});
        }
    }
}

// The figures an enrichment document carries (its "figures" list of
// upserts), by identifier; a figure without the keys of a record is left out,
// and an unreadable document carries none.
std::map<std::string, nlohmann::json> enrichmentFigures(const std::string& enrichment) {
    std::map<std::string, nlohmann::json> figures;
    auto document = tomelet::parseBoundedJSON(enrichment);
    if (!document.is_object() || !document.contains("figures") || !document["figures"].is_array()) return figures;
    for (const auto& figure : document["figures"]) {
        if (!figure.is_object() || !figure.contains("id") || !figure["id"].is_string()) continue;
        // saveFigure fills the pageNumber column from this value as an integer, so a figure
        // without a whole page number can't become a record.
        if (!figure.contains("pageNumber") || !figure["pageNumber"].is_number_integer()) continue;
        // These are the keys the figure PUT route also demands, beside pageNumber. Here a null
        // counts as missing too, so a figure with "title": null is left out.
        bool complete = true;
        for (const char* key : {"kind", "number", "title", "caption", "crop", "source"})
            complete = complete && figure.contains(key) && !figure[key].is_null();
        // When the list names an identifier twice, the later entry replaces the earlier one.
        if (complete) figures[figure["id"].get<std::string>()] = figure;
    }
    return figures;
}

// What the converted document itself says of each figure, by identifier:
// the reference of its picture or table item and a table's cells, the keys
// a record has beside the enrichment's. An unreadable document says nothing.
std::map<std::string, nlohmann::json> documentFigureFields(const std::string& document) {
    std::map<std::string, nlohmann::json> fields;
    try {
        // Parsing and projection run before the first pass of the loop, so a failure there leaves
        // the map empty. The exception is swallowed on purpose: the figures of the enrichment can
        // still be recorded without these extra keys.
        for (const auto& figure : tomelet::TomeletDoclingProjection::figures(tomelet::readingDocument(document))) {
            nlohmann::json entry = nlohmann::json::object();
            // A key is added only when the document has a value for it. An entry can therefore be
            // an empty object, which later changes nothing in the record.
            if (figure.elementRef) entry["elementRef"] = *figure.elementRef;
            if (figure.table) entry["table"] = figure.table->toJSON();
            fields[figure.id] = std::move(entry);
        }
    } catch (const std::exception&) {
    }
    return fields;
}

// The figure catalogue follows the stored documents:
// every figure the new enrichment adds or changes against the previous one
// becomes a record (over the stored record's other keys); a figure it carries
// unchanged leaves its record alone, so an edit made since stays; records of
// figures it no longer carries stay too.
void syncFigureRecords(Backend& backend, const Call& call, const std::string& bookId, nlohmann::json& book,
                       const std::string& previousEnrichment, const std::string& enrichment,
                       const std::string& document) {
    // Figures are compared between two enrichments, not between enrichment and record. That is how
    // an edit is told from a new result: if both enrichments carry the title "Fig. 1" and the
    // user's record says "Figure 1a", the figure is unchanged and the user's title stays.
    const auto previous = enrichmentFigures(previousEnrichment);
    const auto current = enrichmentFigures(enrichment);
    const auto fromDocument = documentFigureFields(document);
    const std::string now = nowISO8601();
    for (const auto& [figureId, figure] : current) {
        auto before = previous.find(figureId);
        auto existing = figureRecord(backend, call, bookId, figureId);
        auto itemFields = fromDocument.find(figureId);
        // Stays true when the document says nothing of this figure. It turns false when the record
        // lacks one of the document's keys or holds another value, for example after a table's
        // cells changed, and the record is then written again even though the enrichment is the
        // same.
        bool itemFieldsKept = true;
        if (existing && itemFields != fromDocument.end()) {
            for (const auto& [key, value] : itemFields->second.items())
                itemFieldsKept = itemFieldsKept && existing->contains(key) && (*existing)[key] == value;
        }
        // All the conditions must hold to leave a record alone. A figure with no record is written
        // even when both enrichments carry it, so a deleted record comes back with the next
        // bundle.
        if (existing && before != previous.end() && before->second == figure && itemFieldsKept) continue;
        // Starting from the stored record keeps keys that neither document has, such as the image
        // reference. The order then decides who wins: enrichment over the record, the document's
        // own fields over the enrichment, and the identity and time stamps last.
        nlohmann::json record = existing ? *existing : nlohmann::json::object();
        for (const auto& [key, value] : figure.items()) record[key] = value;
        if (itemFields != fromDocument.end()) {
            for (const auto& [key, value] : itemFields->second.items()) record[key] = value;
        }
        record["bookId"] = bookId;
        // The first creation time is kept because the figure list sorts by it within a page; a new
        // one would move the figure behind its neighbours.
        record["createdAt"] = existing && existing->contains("createdAt") ? (*existing)["createdAt"] : nlohmann::json(now);
        record["updatedAt"] = now;
        saveFigure(backend, call, record);
    }
    // Set only in memory, so the caller has to save the book afterwards. An enrichment without
    // usable figures leaves the flag as it was.
    if (!current.empty()) book["figuresInitialized"] = true;
}

std::string figureImageKey(const std::string& bookId, const std::string& figureId, const std::string& sha256) {
    // The figure id is text chosen by the client, so its hash goes into the key and slashes or
    // dots in it can't shape the path. The image's own digest is the file name: a changed image
    // gets a new key beside the old one, and the same image gets the same key again.
    return "books/" + bookId + "/figures/" + sha256Hex(figureId).substr(0, 32) + "/" + sha256 + ".webp";
}

// Each name serves as the key in the request's artifacts, the file name within the session and the
// last part of the object key. A bundle must bring all of them, while the file route hands out
// only the first three.
const std::array<const char*, 5> kDoclingArtifacts{"base", "enrichment", "document", "analyticsRoot", "analyticsPages"};

// The format becomes part of object keys, session kinds and the book's exports object, so the
// export routes that have it in their path pass it through here before using it.
std::string exportFormat(const Call& call) {
    const auto& format = call.param("format");
    if (format != "markdown" && format != "html") throw HTTPFailure{400, "unknown export format"};
    return format;
}

} // namespace

void addBookContentRoutes(Router& router, Backend& backend) {
    // Runs at each start, so the statements must leave existing tables alone. The primary key of
    // figures is what lets saveFigure replace a record; chunks has none and is emptied per book
    // before it is filled.
    backend.database().script(R"(
        CREATE TABLE IF NOT EXISTS figures (owner TEXT NOT NULL, bookId TEXT NOT NULL, id TEXT NOT NULL,
                                            pageNumber INTEGER NOT NULL, createdAt TEXT NOT NULL, document TEXT NOT NULL,
                                            PRIMARY KEY (bookId, id));
        CREATE TABLE IF NOT EXISTS chunks (owner TEXT NOT NULL, bookId TEXT NOT NULL, pageNumber INTEGER NOT NULL,
                                           text TEXT NOT NULL, vector TEXT NOT NULL);
    )");
    // The handlers run long after this function has returned, so they copy this pointer. It stays
    // valid because the router that holds them is itself a member of the Backend.
    Backend* b = &backend;

    // ---- pages

    router.add("POST", "/books/:bookId/pages/uploads", Access::user, [b](Call& call) {
        const auto& id = call.param("bookId");
        // Called only for its check: the returned book isn't needed, but a missing or foreign book
        // must end the request before a session begins.
        ownedBook(*b, call, id);
        auto body = call.jsonBody();
        if (!body.contains("pages") || !body["pages"].is_array()) throw HTTPFailure{400, "pages is required"};
        std::vector<PlannedFile> files;
        for (const auto& page : body["pages"]) {
            if (!page.is_object() || !page.contains("pageNumber") || !page["pageNumber"].is_number_integer())
                throw HTTPFailure{400, "every page needs a pageNumber"};
            auto number = page["pageNumber"].get<long long>();
            char name[32];
            // Page 7 becomes "000007" in the object key, so keys sort in page order up to page
            // 999999, while the session knows the file as plain "7". The longest long long has 20
            // characters with its sign, so 32 bytes are enough.
            std::snprintf(name, sizeof name, "%06lld", number);
            files.push_back(describedFile(page, std::to_string(number), "books/" + id + "/pages/" + name + ".webp",
                                          "image/webp"));
        }
        replyJSON(call, 200, sessionReply(beginUpload(*b, call, id, "pages", files)));
    });

    router.add("POST", "/books/:bookId/pages/uploads/:uploadId/commit", Access::user, [b](Call& call) {
        const auto& id = call.param("bookId");
        auto book = ownedBook(*b, call, id);
        auto upload = commitSession(*b, call, id, "pages");
        // Entries are added or replaced by page number and other pages stay, so a client can send
        // a long book in several sessions. The lookup in files uses the same decimal text that
        // named the file at the start.
        for (const auto& page : upload.body["pages"])
            book["pageImages"][std::to_string(page["pageNumber"].get<long long>())] = {
                {"key", upload.files.at(std::to_string(page["pageNumber"].get<long long>())).objectKey},
                {"width", page.value("width", 0)},
                {"height", page.value("height", 0)}};
        touch(book);
        saveBook(*b, book);
        replyJSON(call, 200, {{"ok", true}});
    });

    router.add("POST", "/books/:bookId/pages/manifest/uploads", Access::user, [b](Call& call) {
        const auto& id = call.param("bookId");
        ownedBook(*b, call, id);
        auto body = call.jsonBody();
        // Asked for at the start because the commit compares it with the length of the uploaded
        // array.
        if (!body.contains("pageCount") || !body["pageCount"].is_number_integer())
            throw HTTPFailure{400, "pageCount is required"};
        auto begun = beginUpload(*b, call, id, "pageManifest",
                                 {describedFile(body, "manifest", "books/" + id + "/pages/manifest.json", "application/json")});
        replyJSON(call, 200, singleTargetReply(begun, "manifest"));
    });

    router.add("POST", "/books/:bookId/pages/manifest/uploads/:uploadId/commit", Access::user, [b](Call& call) {
        const auto& id = call.param("bookId");
        auto book = ownedBook(*b, call, id);
        auto upload = commitSession(*b, call, id, "pageManifest");
        const auto& key = upload.files.at("manifest").objectKey;
        // The upload itself only moved bytes, so the content is read back and checked here. A
        // manifest that fails throws before the book is changed, and the book keeps the manifest
        // it had.
        auto pages = tomelet::parseBoundedJSON(readObject(*b, key));
        if (pages.is_discarded())
            throw HTTPFailure{400, "the manifest is not JSON nested at most " +
                                       std::to_string(tomelet::kMaxJSONNestingDepth) + " levels deep"};
        // With a pageCount of 12, an array of 11 entries is refused. A negative count becomes a
        // huge unsigned number in the conversion and so can't match either.
        if (!pages.is_array() || pages.size() != upload.body["pageCount"].get<std::size_t>())
            throw HTTPFailure{422, "the manifest is not an array of pageCount pages"};
        // The book's page count comes from the array just checked, so it agrees with the manifest
        // served by the pages route.
        book["pagesObject"] = key;
        book["pageCount"] = pages.size();
        touch(book);
        saveBook(*b, book);
        replyJSON(call, 200, {{"ok", true}});
    });

    router.add("GET", "/books/:bookId/cover", Access::user, [b](Call& call) {
        auto book = ownedBook(*b, call, call.param("bookId"));
        // The cover is the first page's stored image itself, not a copy, so committing page 1
        // again changes the cover too.
        auto key = pageOneImage(book);
        if (!key) throw HTTPFailure{404, "the book has no cover"};
        replyObject(*b, call, *key, "image/webp");
    });

    router.add("GET", "/books/:bookId/pages", Access::user, [b](Call& call) {
        auto book = ownedBook(*b, call, call.param("bookId"));
        // A book whose manifest hasn't arrived is a normal state while it is processed, so it
        // reads as a book with no pages instead of an error.
        if (!book.contains("pagesObject")) {
            call.response.set_content("[]", "application/json");
            return;
        }
        replyObject(*b, call, book["pagesObject"].get<std::string>(), "application/json");
    });

    // ---- figures

    router.add("GET", "/books/:bookId/figures", Access::user, [b](Call& call) {
        const auto& id = call.param("bookId");
        ownedBook(*b, call, id);
        replyJSON(call, 200, figureRecords(*b, call.user, id));
    });

    router.add("GET", "/books/:bookId/figures/status", Access::user, [b](Call& call) {
        auto book = ownedBook(*b, call, call.param("bookId"));
        // Lets a client tell "no figures yet" from "figures were handled and none are left".
        // Deleting the last figure empties the list but doesn't reset this flag.
        replyJSON(call, 200, {{"initialized", book.value("figuresInitialized", false)}});
    });

    router.add("POST", "/books/:bookId/figures/uploads", Access::user, [b](Call& call) {
        const auto& id = call.param("bookId");
        ownedBook(*b, call, id);
        auto body = call.jsonBody();
        if (!body.contains("figures") || !body["figures"].is_array()) throw HTTPFailure{400, "figures is required"};
        std::vector<PlannedFile> files;
        for (const auto& figure : body["figures"]) {
            if (!figure.is_object() || !figure.contains("id") || !figure["id"].is_string())
                throw HTTPFailure{400, "every figure needs an id"};
            auto file = describedFile(figure, figure["id"], "", "image/webp");
            // The key contains the image's digest, which is known only once describedFile has read
            // the description, so it is filled in afterwards.
            file.objectKey = figureImageKey(id, figure["id"], file.sha256);
            files.push_back(file);
        }
        replyJSON(call, 200, sessionReply(beginUpload(*b, call, id, "figures", files)));
    });

    router.add("POST", "/books/:bookId/figures/uploads/:uploadId/commit", Access::user, [b](Call& call) {
        const auto& id = call.param("bookId");
        auto book = ownedBook(*b, call, id);
        auto upload = commitSession(*b, call, id, "figures");
        nlohmann::json images = nlohmann::json::array();
        for (const auto& figure : upload.body["figures"]) {
            const auto& file = upload.files.at(figure["id"].get<std::string>());
            nlohmann::json reference = {{"id", figure["id"]}, {"imageObject", file.objectKey}, {"imageSha256", file.sha256},
                                        {"imageWidth", figure.value("width", 0)}, {"imageHeight", figure.value("height", 0)}};
            // An image may arrive before its figure has a record. Then nothing is stored here, and
            // the client has the reference from the reply to put into the record it sends later.
            if (auto record = figureRecord(*b, call, id, figure["id"])) {
                for (const auto& [k, v] : reference.items())
                    if (k != "id") (*record)[k] = v;
                (*record)["updatedAt"] = nowISO8601();
                saveFigure(*b, call, *record);
            }
            images.push_back(reference);
        }
        book["figuresInitialized"] = true;
        saveBook(*b, book);
        replyJSON(call, 200, {{"images", images}});
    });

    router.add("PUT", "/books/:bookId/figures/:figureId", Access::user, [b](Call& call) {
        const auto& id = call.param("bookId");
        const auto& figureId = call.param("figureId");
        auto book = ownedBook(*b, call, id);
        auto body = call.jsonBody();
        // A body without the key is treated like null, so the digest check here is the client's
        // choice.
        checkExpectedDocument(book, body.value("expectedDocumentSha256", nlohmann::json()));
        for (const char* key : {"pageNumber", "kind", "number", "title", "caption", "crop", "source"})
            if (!body.contains(key)) throw HTTPFailure{400, std::string(key) + " is required"};
        auto existing = figureRecord(*b, call, id, figureId);
        bool replaceImage = call.request.get_param_value("replaceImage") == "true";
        // The body replaces the record as a whole, so a key the client leaves out is gone, apart
        // from the ones restored below. The digest is a condition of the request and not part of
        // the figure, so it is removed, and the ids from the path win over any in the body.
        nlohmann::json record = body;
        record.erase("expectedDocumentSha256");
        record["id"] = figureId;
        record["bookId"] = id;
        std::string now = nowISO8601();
        record["createdAt"] = existing ? (*existing)["createdAt"] : nlohmann::json(now);
        record["updatedAt"] = now;
        // Without replaceImage=true the stored image keys override those in the body, so editing a
        // caption can't lose the image. With it the body's keys count, and leaving them out
        // removes the image from the record.
        if (existing && !replaceImage)
            for (const char* key : {"imageObject", "imageSha256", "imageWidth", "imageHeight"})
                if (existing->contains(key)) record[key] = (*existing)[key];
        saveFigure(*b, call, record);
        book["figuresInitialized"] = true;
        saveBook(*b, book);
        replyJSON(call, 200, record);
    });

    router.add("DELETE", "/books/:bookId/figures/:figureId", Access::user, [b](Call& call) {
        const auto& id = call.param("bookId");
        auto book = ownedBook(*b, call, id);
        // A query parameter is always text, so null can't be sent here; leaving the parameter out
        // is what skips the check.
        if (call.request.has_param("expectedDocumentSha256"))
            checkExpectedDocument(book, call.request.get_param_value("expectedDocumentSha256"));
        // Looked up first because an SQL DELETE that matches no row succeeds silently and the
        // client would get 204 for a figure that never existed.
        if (!figureRecord(*b, call, id, call.param("figureId"))) throw HTTPFailure{404, "figure not found"};
        b->database().execute("DELETE FROM figures WHERE owner = ? AND bookId = ? AND id = ?",
                              {call.user, id, call.param("figureId")});
        call.response.status = 204;
    });

    router.add("GET", "/books/:bookId/figures/:figureId/image", Access::user, [b](Call& call) {
        const auto& id = call.param("bookId");
        ownedBook(*b, call, id);
        auto record = figureRecord(*b, call, id, call.param("figureId"));
        // A missing figure and a figure without an image get the same answer.
        if (!record || !record->contains("imageObject")) throw HTTPFailure{404, "no figure image"};
        replyObject(*b, call, (*record)["imageObject"].get<std::string>(), "image/webp");
    });

    // ---- Docling documents

    router.add("POST", "/books/:bookId/documents/docling/base/uploads", Access::user, [b](Call& call) {
        const auto& id = call.param("bookId");
        ownedBook(*b, call, id);
        auto body = call.jsonBody();
        if (body.value("schemaName", "") != "DoclingDocument") throw HTTPFailure{422, "not a DoclingDocument"};
        // The random part gives each session its own object, so the base in use stays readable
        // until the commit points the book at the new one.
        std::string key = "books/" + id + "/documents/docling/base-" + randomHex(8) + ".json";
        auto begun = beginUpload(*b, call, id, "doclingBase", {describedFile(body, "base", key, "application/json")});
        replyJSON(call, 200, singleTargetReply(begun, "base"));
    });

    router.add("POST", "/books/:bookId/documents/docling/base/uploads/:uploadId/commit", Access::user, [b](Call& call) {
        const auto& id = call.param("bookId");
        auto book = ownedBook(*b, call, id);
        auto upload = commitSession(*b, call, id, "doclingBase");
        // A reference into the book, so the changes below are saved with it. On a book without
        // documents this creates the entry, which becomes an object with the first key assigned.
        auto& docling = book["docling"];
        docling["artifacts"]["base"] = upload.files.at("base").objectKey;
        docling["schemaName"] = upload.body["schemaName"];
        docling["schemaVersion"] = upload.body["schemaVersion"];
        std::string now = nowISO8601();
        if (!docling.contains("createdAt")) docling["createdAt"] = now;
        docling["updatedAt"] = now;
        // The base counts as the current document only as long as no digest is set. Once a
        // processed bundle has been committed, uploading a base again leaves that bundle's digest
        // and source in place.
        if (!docling.contains("documentSha256")) {
            docling["documentSha256"] = upload.files.at("base").sha256;
            docling["source"] = "local-docling-base";
        }
        saveBook(*b, book);
        replyJSON(call, 200, {{"ok", true}});
    });

    router.add("POST", "/books/:bookId/documents/docling/uploads", Access::user, [b](Call& call) {
        const auto& id = call.param("bookId");
        auto book = ownedBook(*b, call, id);
        auto body = call.jsonBody();
        if (!body.contains("artifacts") || !body["artifacts"].is_object() || !body.contains("pipeline") ||
            !body["pipeline"].is_object() || body.value("schemaName", "") != "DoclingDocument")
            throw HTTPFailure{422, "artifacts, pipeline and a DoclingDocument schema are required"};
        std::vector<PlannedFile> files;
        // One random folder for the whole bundle keeps its files together and apart from those of
        // the bundle the book still uses.
        std::string prefix = "books/" + id + "/documents/docling/" + randomHex(8) + "/";
        for (const char* name : kDoclingArtifacts) {
            if (!body["artifacts"].contains(name)) throw HTTPFailure{422, std::string("missing artifact ") + name};
            files.push_back(describedFile(body["artifacts"][name], name, prefix + name, "application/json"));
        }
        auto session = sessionReply(beginUpload(*b, call, id, "doclingBundle", files));
        // The client returns this digest with its commit. If another bundle is committed in
        // between, the digests differ and the later commit gets 409 instead of overwriting it.
        std::string current = documentSha256(book);
        if (!current.empty()) session["expectedDocumentSha256"] = current;
        replyJSON(call, 200, session);
    });

    router.add("POST", "/books/:bookId/documents/docling/uploads/:uploadId/commit", Access::user, [b](Call& call) {
        const auto& id = call.param("bookId");
        auto book = ownedBook(*b, call, id);
        auto commit = call.jsonBody();
        // The key must be there although its value may be null, so a client has to state that it
        // skips the check and can't do so by forgetting it.
        if (!commit.contains("expectedDocumentSha256")) throw HTTPFailure{400, "expectedDocumentSha256 is required"};
        // Checked before the session is committed, so an outdated bundle is refused without
        // touching the upload.
        checkExpectedDocument(book, commit["expectedDocumentSha256"]);
        // The commit repeats the request and adds the digest check and the
        // embedding model.
        auto repeated = commit;
        // What remains must equal the request as JSON values, so key order and spacing don't
        // matter here, unlike in the byte comparison of the other families.
        for (const char* key : {"expectedDocumentSha256", "embeddingModel", "embeddingDimension"}) repeated.erase(key);
        auto upload = commitSession(*b, call, id, "doclingBundle",
                                   [&](const nlohmann::json& request) { return repeated == request; });
        auto& docling = book["docling"];
        // Has to be read before the artifact keys below are overwritten, since the book holds the
        // only reference to the old enrichment used here. Left empty for a first bundle, which
        // makes all its figures new.
        std::string previousEnrichment;
        if (docling.contains("artifacts") && docling["artifacts"].contains("enrichment")) {
            try {
                previousEnrichment = readObject(*b, docling["artifacts"]["enrichment"].get<std::string>());
            } catch (const HTTPFailure&) {
                // Gone from storage: every figure counts as new.
            }
        }
        for (const auto& [name, file] : upload.files) docling["artifacts"][name] = file.objectKey;
        docling["pipeline"] = upload.body["pipeline"];
        docling["schemaName"] = upload.body["schemaName"];
        docling["schemaVersion"] = upload.body["schemaVersion"];
        // The digest of the processed document, not of the base or the enrichment, is what later
        // expectedDocumentSha256 values are compared with.
        docling["documentSha256"] = upload.files.at("document").sha256;
        docling["source"] = "local-docling";
        std::string now = nowISO8601();
        if (!docling.contains("createdAt")) docling["createdAt"] = now;
        docling["updatedAt"] = now;
        // A commit that names no embedding model leaves the stored model and dimension as they
        // are.
        if (commit.contains("embeddingModel")) {
            docling["embeddingModel"] = commit["embeddingModel"];
            docling["embeddingDimension"] = commit.value("embeddingDimension", 0);
        }
        const std::string enrichment = readObject(*b, upload.files.at("enrichment").objectKey);
        // Must run before saveBook because it can set figuresInitialized in the book. Adding that
        // key doesn't disturb the docling reference, since JSON objects here are maps whose
        // elements stay in place.
        syncFigureRecords(*b, call, id, book, previousEnrichment, enrichment,
                          readObject(*b, upload.files.at("document").objectKey));
        saveBook(*b, book);
        // Uses the enrichment text already in memory. Like the figure records and the book, the
        // chunks are written inside the transaction that dispatch opens, so a failure here also
        // undoes those.
        indexChunks(*b, call.user, id, enrichment);
        replyJSON(call, 200, {{"ok", true}, {"documentSha256", docling["documentSha256"]}});
    });

    router.add("GET", "/books/:bookId/documents/docling/manifest", Access::user, [b](Call& call) {
        const auto& id = call.param("bookId");
        auto book = ownedBook(*b, call, id);
        // The digest doubles as the sign that the other fields exist: both commit routes that set
        // it also set the schema, the source and the times, so they can be read below without
        // tests.
        if (documentSha256(book).empty()) throw HTTPFailure{404, "no document stored"};
        const auto& docling = book["docling"];
        replyJSON(call, 200, {{"bookId", id}, {"format", "docling"}, {"schemaName", docling["schemaName"]},
                              {"schemaVersion", docling["schemaVersion"]}, {"source", docling["source"]},
                              {"documentSha256", docling["documentSha256"]}, {"createdAt", docling["createdAt"]},
                              {"updatedAt", docling["updatedAt"]}});
    });

    router.add("GET", "/books/:bookId/documents/docling/file", Access::user, [b](Call& call) {
        auto book = ownedBook(*b, call, call.param("bookId"));
        std::string artifact = call.request.get_param_value("artifact");
        // Without an artifact the current document is meant: the one the
        // manifest's digest names (the processed document once there is one).
        if (!call.request.has_param("artifact") && book.contains("docling"))
            artifact = book["docling"]["artifacts"].contains("document") ? "document" : "base";
        // A fixed list, so a name from the query can't reach the other stored artifacts; asking
        // for "analyticsRoot" gives 400 even when it is stored.
        if (artifact != "base" && artifact != "enrichment" && artifact != "document")
            throw HTTPFailure{400, "artifact must be base, enrichment or document"};
        if (!book.contains("docling") || !book["docling"]["artifacts"].contains(artifact))
            throw HTTPFailure{404, "no such document file"};
        replyObject(*b, call, book["docling"]["artifacts"][artifact].get<std::string>(), "application/json");
    });

    // ---- exports

    router.add("GET", "/books/:bookId/exports", Access::user, [b](Call& call) {
        auto book = ownedBook(*b, call, call.param("bookId"));
        nlohmann::json list = nlohmann::json::array();
        // Only the manifests are listed; the object keys stay inside the backend. The entries come
        // in the order of the format names, html before markdown.
        if (book.contains("exports"))
            for (const auto& [format, stored] : book["exports"].items()) list.push_back(stored["manifest"]);
        replyJSON(call, 200, list);
    });

    router.add("GET", "/books/:bookId/exports/:format/manifest", Access::user, [b](Call& call) {
        auto book = ownedBook(*b, call, call.param("bookId"));
        auto format = exportFormat(call);
        if (!book.contains("exports") || !book["exports"].contains(format)) throw HTTPFailure{404, "no such export"};
        replyJSON(call, 200, book["exports"][format]["manifest"]);
    });

    router.add("GET", "/books/:bookId/exports/:format/file", Access::user, [b](Call& call) {
        auto book = ownedBook(*b, call, call.param("bookId"));
        auto format = exportFormat(call);
        if (!book.contains("exports") || !book["exports"].contains(format)) throw HTTPFailure{404, "no such export"};
        // The content type is the one recorded at the commit, so the file is served as it was
        // described when it was uploaded.
        const auto& stored = book["exports"][format];
        replyObject(*b, call, stored["key"].get<std::string>(), stored["manifest"]["contentType"].get<std::string>());
    });

    router.add("POST", "/books/:bookId/exports/:format/uploads", Access::user, [b](Call& call) {
        const auto& id = call.param("bookId");
        ownedBook(*b, call, id);
        auto format = exportFormat(call);
        auto body = call.jsonBody();
        if (!body.contains("pipeline") || !body["pipeline"].is_object() || !body.contains("sourceDocumentSha256") ||
            !body["sourceDocumentSha256"].is_string())
            throw HTTPFailure{422, "pipeline and sourceDocumentSha256 are required"};
        // Derived from the format in the path, not taken from the body, and carried through the
        // session into the manifest.
        std::string contentType = format == "html" ? "text/html; charset=utf-8" : "text/markdown; charset=utf-8";
        std::string key = "books/" + id + "/exports/" + format + "-" + randomHex(8);
        // The format is part of the kind, so html and markdown sessions are told apart, and the
        // commit has to build the same string from its own path.
        auto begun = beginUpload(*b, call, id, "export-" + format, {describedFile(body, "file", key, contentType)});
        replyJSON(call, 200, singleTargetReply(begun, "file"));
    });

    router.add("POST", "/books/:bookId/exports/:format/uploads/:uploadId/commit", Access::user, [b](Call& call) {
        const auto& id = call.param("bookId");
        auto book = ownedBook(*b, call, id);
        auto format = exportFormat(call);
        auto upload = commitSession(*b, call, id, "export-" + format);
        const auto& file = upload.files.at("file");
        std::string now = nowISO8601();
        // Determined before the assignment below creates the entry. A repeated export keeps its
        // first createdAt and gets a new updatedAt; a first one has the same time in both.
        bool existed = book.contains("exports") && book["exports"].contains(format);
        nlohmann::json manifest = {{"bookId", id}, {"format", format}, {"sha256", file.sha256},
                                   {"sourceDocumentSha256", upload.body["sourceDocumentSha256"]},
                                   {"contentType", file.contentType}, {"size", file.size},
                                   {"pipeline", upload.body["pipeline"]},
                                   {"createdAt", existed ? book["exports"][format]["manifest"]["createdAt"] : nlohmann::json(now)},
                                   {"updatedAt", now}};
        // Manifest and key are replaced together, so a manifest can't describe one file while the
        // key points to another.
        book["exports"][format] = {{"manifest", manifest}, {"key", file.objectKey}};
        saveBook(*b, book);
        replyJSON(call, 200, manifest);
    });

    // ---- processing state

    router.add("POST", "/books/:bookId/complete", Access::user, [b](Call& call) {
        auto book = ownedBook(*b, call, call.param("bookId"));
        auto body = call.jsonBody();
        if (!body.contains("pageCount") || !body["pageCount"].is_number_integer())
            throw HTTPFailure{400, "pageCount is required"};
        // Replaces a count the manifest commit may have set, so the client has the last word on it
        // here.
        book["pageCount"] = body["pageCount"];
        book["status"] = "ready";
        // A completed book shows its first page as its cover, once that page
        // is stored; without it the library draws a cover of its own.
        if (pageOneImage(book))
            book["coverUrl"] = "/books/" + book["id"].get<std::string>() + "/cover";
        else
            book.erase("coverUrl");
        touch(book);
        saveBook(*b, book);
        replyJSON(call, 200, {{"ok", true}});
    });

    router.add("POST", "/books/:bookId/processing/failures", Access::user, [b](Call& call) {
        auto book = ownedBook(*b, call, call.param("bookId"));
        auto body = call.jsonBody();
        if (!body.contains("issues") || !body["issues"].is_array()) throw HTTPFailure{400, "issues is required"};
        // The new list replaces the old one as a whole; issues reported earlier and not repeated
        // are gone.
        metadataOf(book)["processingIssues"] = body["issues"];
        // A client may say which status a book with issues takes (the
        // application sends "needs-review"); without one it is "failed".
        const bool named = body.contains("status") && body["status"] == "needs-review";
        // An empty list makes the book "ready" whatever status was sent. With issues,
        // "needs-review" is the one status taken over; any other value, such as "paused", becomes
        // "failed".
        book["status"] = body["issues"].empty() ? "ready" : named ? "needs-review" : "failed";
        touch(book);
        saveBook(*b, book);
        replyJSON(call, 200, {{"ok", true}});
    });

    router.add("POST", "/books/:bookId/processing/retry", Access::user, [b](Call& call) {
        auto book = ownedBook(*b, call, call.param("bookId"));
        call.jsonBody();
        // Only the status changes. The recorded issues stay until they are resolved, excluded or
        // replaced by a new report.
        book["status"] = "processing";
        touch(book);
        saveBook(*b, book);
        replyJSON(call, 200, {{"ok", true}});
    });

    // Shared by resolve and exclude, which differ in the test for an issue and in whether they set
    // a page count. The handlers hold copies of it, as this local variable ends with the function.
    // It also loads and saves the book and sends the reply, so callers add nothing after it.
    auto removeIssues = [b](Call& call, const std::function<bool(const nlohmann::json&)>& removes,
                            std::optional<std::int64_t> pageCount) {
        auto book = ownedBook(*b, call, call.param("bookId"));
        auto& metadata = metadataOf(book);
        nlohmann::json remaining = nlohmann::json::array();
        if (metadata.contains("processingIssues") && metadata["processingIssues"].is_array())
            for (const auto& issue : metadata["processingIssues"])
                if (!removes(issue)) remaining.push_back(issue);
        metadata["processingIssues"] = remaining;
        if (pageCount) book["pageCount"] = *pageCount;
        // The book becomes ready when the last issue goes, also if there were none to begin with;
        // otherwise its status stays. With two "ocr" issues and one "figures" issue, resolving
        // "ocr" leaves one and the status as it was, and resolving "figures" then makes the book
        // ready.
        if (remaining.empty()) book["status"] = "ready";
        touch(book);
        saveBook(*b, book);
        replyJSON(call, 200, {{"ok", true}});
    };

    router.add("POST", "/books/:bookId/processing/resolve", Access::user, [removeIssues](Call& call) {
        auto body = call.jsonBody();
        if (!body.contains("stage") || !body["stage"].is_string()) throw HTTPFailure{400, "stage is required"};
        std::string stage = body["stage"];
        // One call removes all issues of the stage. An issue without a stage counts as having an
        // empty one.
        removeIssues(call, [&](const nlohmann::json& issue) { return issue.value("stage", "") == stage; }, std::nullopt);
    });

    router.add("POST", "/books/:bookId/processing/exclude", Access::user, [b, removeIssues](Call& call) {
        auto body = call.jsonBody();
        if (!body.contains("issueIds") || !body["issueIds"].is_array() || !body.contains("pageCount") ||
            !body["pageCount"].is_number_integer())
            throw HTTPFailure{400, "issueIds and pageCount are required"};
        // The ids are compared as JSON values, so the number 3 doesn't match the text "3". An id
        // that belongs to no issue is ignored.
        auto ids = body["issueIds"];
        // A step that can't be skipped (the source never arrived, say) must
        // not be recorded as not applicable: the book would be complete
        // without its pages.
        {
            // A first pass that only checks, so one issue that can't be excluded refuses the whole
            // request before any is removed. This copy of the book is never saved; removeIssues
            // loads its own, within the same transaction. An issue without canExclude counts as
            // not excludable.
            auto book = ownedBook(*b, call, call.param("bookId"));
            const auto& metadata = metadataOf(book);
            if (metadata.contains("processingIssues") && metadata["processingIssues"].is_array())
                for (const auto& issue : metadata["processingIssues"])
                    for (const auto& excluded : ids)
                        if (issue.contains("id") && issue["id"] == excluded && issue.value("canExclude", false) != true)
                            throw HTTPFailure{409, "issue cannot be excluded"};
        }
        // The client sends the page count that holds after the exclusion, and it is stored
        // together with the shortened list.
        removeIssues(
            call,
            [&](const nlohmann::json& issue) {
                for (const auto& excluded : ids)
                    if (issue.contains("id") && issue["id"] == excluded) return true;
                return false;
            },
            body["pageCount"].get<std::int64_t>());
    });
}

} // namespace devbackend
