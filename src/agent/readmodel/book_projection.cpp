/*
 * Condenses a parsed book document into a BookProjection (title, sections, chunks, body texts,
 * tables, figures, folded search keys) and keeps it in index files: one per part, and one cut into
 * pages for Markdown of a few pages. Readers try those files first; when one is absent, stale or
 * doesn't decode, readProjection goes back to the document, while the direct searches return none
 * and leave the next step to their caller. Parts are read in the order of kParts, since keys are
 * stored without the texts they belong to and match them by position alone. Encoders and decoders
 * must therefore agree on field order, and a change of it needs another kProjectionLayout.
 */
#include "agent/readmodel/book_projection.h"

#include "agent/readmodel/agent_library.h"
#include "agent/readmodel/docling_projection.h"
#include "agent/readmodel/document_read_index.h"
#include "agent/readmodel/figure_projection.h"
#include "agent/readmodel/kept_markdown.h"
#include "agent/readmodel/page_markdown.h"
#include "agent/readmodel/relevance.h"
#include "agent/readmodel/search_projection.h"
#include "agent/readmodel/section_projection.h"
#include "platform/core/bounded_json.h"

#include <simdjson.h>

#include <array>
#include <functional>
#include <map>
#include <set>

namespace tomelet::TomeletDoclingProjection {

namespace {

using Json = nlohmann::json;
namespace dom = simdjson::dom;

// Another layout of the bytes is another name: an index of an older layout
// never matches.
constexpr std::string_view kProjectionLayout = "book-projection.1";

// Thrown inside a decode only: any fault of the bytes ends it.
struct DecodeFault {};

// Turns simdjson's error codes into one exception, so that decoders can chain lookups without a
// check after each. A value of another type, or an index past the end of an array, ends the decode
// as surely as text that doesn't parse. T must be default-constructible, because the value is
// declared before it is filled.
template <class T>
T take(simdjson::simdjson_result<T> result) {
    T value;
    if (std::move(result).get(value) != simdjson::SUCCESS) throw DecodeFault{};
    return value;
}

// An absent value is written as null rather than as an empty string or 0, so that the readers can
// tell a chunk without a heading from one whose heading is empty. Positions in the array stay
// fixed either way.
Json optionalJSON(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }
Json optionalJSON(const std::optional<std::int64_t>& value) { return value ? Json(*value) : Json(nullptr); }

std::string string(dom::element element) { return std::string(take(element.get_string())); }

std::optional<std::string> optionalString(dom::element element) {
    if (element.is_null()) return std::nullopt;
    return string(element);
}

// Only null counts as absent. A number with a fraction, a string or an integer too large for 64
// bits throws DecodeFault through take, which discards the whole part instead of losing one field
// silently.
std::optional<std::int64_t> optionalInteger(dom::element element) {
    if (element.is_null()) return std::nullopt;
    return take(element.get_int64());
}

std::vector<std::string> strings(dom::element element) {
    std::vector<std::string> out;
    const auto array = take(element.get_array());
    out.reserve(array.size());
    for (auto entry : array) out.push_back(string(entry));
    return out;
}

// Records written by their own toJSON, read back by their fromJSON.
template <class Record>
Json records(const std::vector<Record>& list) {
    // The list starts as an explicit array: a default Json is null, and an empty list would then
    // be written as null, which the reader below refuses.
    Json out = Json::array();
    for (const auto& record : list) out.push_back(record.toJSON());
    return out;
}

template <class Record>
std::vector<Record> records(dom::element element) {
    // The records' fromJSON reads an nlohmann tree, not a simdjson element, so the element is
    // written out as text and parsed a second time. This costs more than reading fields directly,
    // which is why chunks and body texts are decoded by position instead.
    const Json tree = parseBoundedJSON(simdjson::minify(element));
    if (!tree.is_array()) throw DecodeFault{};
    std::vector<Record> out;
    out.reserve(tree.size());
    for (const auto& entry : tree) out.push_back(Record::fromJSON(json::Reader(entry)));
    return out;
}

} // namespace

// Each list comes from its own pass over the same document. The keys stay unset: folding them is a
// separate step, searchKeys, which a caller runs on the finished projection.
BookProjection projectBook(const Json& document) {
    BookProjection out;
    out.title = documentTitle(document);
    out.sections = sections(document);
    out.chunks = semanticChunks(document);
    out.bodyTexts = bodyTexts(document);
    out.tables = tables(document);
    out.figures = figures(document);
    return out;
}

// Folds what a search scores, in the order of the projection: texts[i] belongs to chunk i, or to
// body text i when the book isn't searched by chunks, and figures[i] to figure i. Nothing else
// links a key to its text, so reordering or filtering one list without the other would score the
// wrong passages.
SearchKeys searchKeys(const BookProjection& projection) {
    SearchKeys keys;
    // Folding depends on the locale's case rules, so the rule in force is kept with the keys. A
    // reader running under the other rule compares this flag and doesn't use the keys.
    keys.turkicCaseRules = usesTurkicCaseRules();
    if (projection.searchesChunks()) {
        keys.texts.reserve(projection.chunks.size());
        for (const auto& chunk : projection.chunks) keys.texts.push_back(searchKey(chunk.text));
    } else {
        keys.texts.reserve(projection.bodyTexts.size());
        for (const auto& item : projection.bodyTexts) keys.texts.push_back(searchKey(item.text));
    }
    keys.figures.reserve(projection.figures.size());
    for (const auto& figure : projection.figures) keys.figures.push_back(searchKey(figure.searchableText()));
    return keys;
}

namespace {

// In the order they are read: the keys are checked against what comes before.
constexpr ProjectionPart kParts[] = {ProjectionPart::sections, ProjectionPart::figures, ProjectionPart::chunks,
                                     ProjectionPart::texts, ProjectionPart::keys};

// The name goes into both the index file's name and its layout name, as in
// "read-projection-keys.index" and "book-projection.1.keys". Renaming a part thus leaves the files
// already on disk unread.
const char* partName(ProjectionPart part) {
    switch (part) {
    case ProjectionPart::sections: return "sections";
    case ProjectionPart::figures: return "figures";
    case ProjectionPart::chunks: return "chunks";
    case ProjectionPart::texts: return "texts";
    case ProjectionPart::keys: return "keys";
    }
    return "";
}

// Another layout of a part's bytes is another name: an index of an older
// layout never matches.
std::string partLayout(ProjectionPart part) { return std::string(kProjectionLayout) + "." + partName(part); }

// `parts` is a mask of ProjectionPart bits, so that a caller can ask for several parts at once.
bool has(unsigned parts, ProjectionPart part) { return (parts & static_cast<unsigned>(part)) != 0; }

// Six fields by position: section, heading, text, pages, first line, last line. This order is read
// back in decodePart and decodedChunk, and by bare index or iterator steps in searchIndexedBook
// and sectionMatchesOfIndexedBook; all of them have to change together with it.
Json encodedChunk(const SemanticChunk& chunk) {
    return Json::array({optionalJSON(chunk.sectionId), optionalJSON(chunk.heading), chunk.text, chunk.pages,
                        optionalJSON(chunk.lineStart), optionalJSON(chunk.lineEnd)});
}

Json encodedPart(const BookProjection& projection, ProjectionPart part) {
    switch (part) {
    case ProjectionPart::sections:
        return Json::array({optionalJSON(projection.title), records(projection.sections)});
    case ProjectionPart::figures:
        return records(projection.figures);
    case ProjectionPart::chunks: {
        Json chunks = Json::array();
        for (const auto& chunk : projection.chunks) chunks.push_back(encodedChunk(chunk));
        Json tables = Json::array();
        for (const auto& table : projection.tables)
            tables.push_back(Json::array({table.page, table.markdown, table.cells}));
        return Json::array({std::move(chunks), std::move(tables)});
    }
    case ProjectionPart::texts: {
        Json texts = Json::array();
        for (const auto& item : projection.bodyTexts) texts.push_back(Json::array({item.page, item.text}));
        return texts;
    }
    case ProjectionPart::keys:
        // Keys never folded are written as null, which is valid content: decodePart accepts it and
        // leaves the keys unset, while the direct searches return none on it.
        if (!projection.keys) return nullptr;
        return Json::array({projection.keys->turkicCaseRules, projection.keys->texts, projection.keys->figures});
    }
    return nullptr;
}

// What decoding the body texts on some pages only leaves for the keys: how
// many there are in all, and the positions of those kept.
struct TextSelection {
    const PageSelection* pages = nullptr;  // null: every page
    std::size_t total = 0;
    std::vector<std::size_t> kept;
};

// Replaces one part of `out`, throwing DecodeFault at the first thing out of place. The keys case
// compares against the chunks, figures and text selection already there, so those must have been
// decoded before it. On a throw `out` may hold half a part and must not be used.
void decodePart(dom::element root, ProjectionPart part, BookProjection& out, TextSelection& selection) {
    switch (part) {
    case ProjectionPart::sections: {
        const auto fields = take(root.get_array());
        if (fields.size() != 2) throw DecodeFault{};
        out.title = optionalString(take(fields.at(0)));
        out.sections = records<TomeletAgentSection>(take(fields.at(1)));
        return;
    }
    case ProjectionPart::figures:
        out.figures = records<TomeletAgentFigure>(root);
        return;
    case ProjectionPart::chunks: {
        const auto fields = take(root.get_array());
        if (fields.size() != 2) throw DecodeFault{};
        const auto chunks = take(take(fields.at(0)).get_array());
        out.chunks.clear();
        out.chunks.reserve(chunks.size());
        for (auto entry : chunks) {
            const auto chunkFields = take(entry.get_array());
            if (chunkFields.size() != 6) throw DecodeFault{};
            auto field = chunkFields.begin();
            SemanticChunk chunk;
            chunk.sectionId = optionalString(*field);
            chunk.heading = optionalString(*++field);
            chunk.text = string(*++field);
            for (auto page : take((*++field).get_array())) chunk.pages.push_back(take(page.get_int64()));
            // Every chunk has a page (semanticChunks keeps no other).
            if (chunk.pages.empty()) throw DecodeFault{};
            chunk.lineStart = optionalInteger(*++field);
            chunk.lineEnd = optionalInteger(*++field);
            out.chunks.push_back(std::move(chunk));
        }
        out.tables.clear();
        for (auto entry : take(take(fields.at(1)).get_array())) {
            const auto tableFields = take(entry.get_array());
            if (tableFields.size() != 3) throw DecodeFault{};
            auto field = tableFields.begin();
            const auto page = take((*field).get_int64());
            auto markdown = string(*++field);
            out.tables.push_back({page, std::move(markdown), strings(*++field)});
        }
        return;
    }
    case ProjectionPart::texts: {
        // Every text is counted, but only those on the selected pages are copied. With texts on
        // pages 1, 2, 2, 3 and page 2 selected, bodyTexts gets two items, `kept` becomes {1, 2}
        // and `total` 4, which is what the keys case needs to pick the matching keys.
        const auto texts = take(root.get_array());
        out.bodyTexts.clear();
        selection.kept.clear();
        selection.total = 0;
        if (!selection.pages) out.bodyTexts.reserve(texts.size());
        for (auto entry : texts) {
            const auto itemFields = take(entry.get_array());
            if (itemFields.size() != 2) throw DecodeFault{};
            auto field = itemFields.begin();
            const auto page = take((*field).get_int64());
            // Held as a view into the parser's tree until the page is known to be wanted, so texts
            // on other pages cost no allocation.
            const auto text = take((*++field).get_string());
            if (!selection.pages || isSelected(*selection.pages, page)) {
                out.bodyTexts.push_back({page, std::string(text)});
                selection.kept.push_back(selection.total);
            }
            ++selection.total;
        }
        return;
    }
    case ProjectionPart::keys: {
        out.keys.reset();
        if (root.is_null()) return;
        const auto fields = take(root.get_array());
        if (fields.size() != 3) throw DecodeFault{};
        SearchKeys keys;
        keys.turkicCaseRules = take(take(fields.at(0)).get_bool());
        const auto texts = take(take(fields.at(1)).get_array());
        // One for each text and figure a search scores; of the body texts,
        // those kept.
        if (out.searchesChunks()) {
            // A differing count means that the keys were folded from other chunks than these, and
            // pairing by position would be wrong from some point on.
            if (texts.size() != out.chunks.size()) throw DecodeFault{};
            keys.texts = strings(take(fields.at(1)));
        } else {
            // The keys file covers all body texts of the book, so its length is compared with the
            // number counted, not with the number kept.
            if (texts.size() != selection.total) throw DecodeFault{};
            keys.texts.reserve(selection.kept.size());
            // Walks all keys beside the ascending positions in `kept`. With `kept` {1, 2} and four
            // keys, positions 0 and 3 are passed over and keys 1 and 2 are copied, so keys.texts
            // lines up again with the filtered bodyTexts.
            auto next = selection.kept.begin();
            std::size_t at = 0;
            for (auto key : texts) {
                const auto text = take(key.get_string());
                if (next != selection.kept.end() && *next == at) {
                    keys.texts.emplace_back(text);
                    ++next;
                }
                ++at;
            }
        }
        keys.figures = strings(take(fields.at(2)));
        // The figures must have been decoded by now; an empty list here would refuse the keys of
        // any book with figures.
        if (keys.figures.size() != out.figures.size()) throw DecodeFault{};
        // Assigned only after every check has passed, so a refused keys part leaves `out.keys`
        // unset rather than half filled.
        out.keys = std::move(keys);
        return;
    }
    }
}

// `bytes` parsed where they lie when the string has room for the parser's
// padding past them, else copied once.
bool decodeInto(simdjson::dom::parser& parser, std::string_view bytes, bool padded, ProjectionPart part,
                BookProjection& projection, TextSelection& selection) {
    // Every fault of the bytes becomes false, so callers need no handlers of their own. The
    // projection may have been partly overwritten by then; the readers here drop it and start from
    // a new one.
    try {
        const dom::element root = take(parser.parse(bytes.data(), bytes.size(), !padded));
        decodePart(root, part, projection, selection);
        return true;
    } catch (const DecodeFault&) {
    } catch (const simdjson::simdjson_error&) {
    } catch (const std::exception&) {
        // A record its own reader doesn't take, or text that isn't JSON.
    }
    return false;
}

} // namespace

// Throws when a text isn't valid UTF-8, because dump refuses such strings; writeParts catches that
// for each part.
std::string encodeProjectionPart(const BookProjection& projection, ProjectionPart part) {
    return encodedPart(projection, part).dump();
}

// Decodes one part on top of what `projection` already holds. The selection is filled as if every
// body text present had been kept, so that keys decoded in a later call than the texts still find
// the right count. Chunks, texts and figures therefore have to go in before the keys.
bool decodeProjectionPart(std::string_view bytes, ProjectionPart part, BookProjection& projection) {
    dom::parser parser;
    TextSelection selection;
    selection.total = projection.bodyTexts.size();
    for (std::size_t i = 0; i < selection.total; ++i) selection.kept.push_back(i);
    return decodeInto(parser, bytes, false, part, projection, selection);
}

std::string encodeProjection(const BookProjection& projection) {
    // The parts have no names in the array: their position in kParts identifies them, and
    // decodeProjection relies on the same order.
    Json out = Json::array();
    for (auto part : kParts) out.push_back(encodedPart(projection, part));
    return out.dump();
}

std::optional<BookProjection> decodeProjection(std::string_view bytes) {
    try {
        const auto parts = parseBoundedJSON(bytes);
        if (!parts.is_array() || parts.size() != std::size(kParts)) return std::nullopt;
        BookProjection out;
        for (std::size_t i = 0; i < std::size(kParts); ++i) {
            // Each part is written out as text again to go through the same decoder as the index
            // files. Going in the order of kParts puts the chunks, texts and figures in `out`
            // before the keys are checked against them. One bad part refuses the whole projection.
            if (!decodeProjectionPart(parts[i].dump(), kParts[i], out)) return std::nullopt;
        }
        return out;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string projectionIndexFileName(ProjectionPart part) {
    return std::string("read-projection-") + partName(part) + ".index";
}

namespace {

// Failures are ignored: the next command makes the projection again.
void writeParts(const std::function<void(const std::string&, const std::string&, const std::string&)>& write,
                const BookProjection& projection, unsigned parts) {
    for (auto part : kParts) {
        if (!has(parts, part)) continue;
        // The try stands inside the loop so that a part which can't be encoded doesn't keep the
        // others from being written.
        try {
            write(projectionIndexFileName(part), partLayout(part), encodeProjectionPart(projection, part));
        } catch (const std::exception&) {
            // Text JSON can't hold (bytes that aren't UTF-8).
        }
    }
}

// Ties writeParts to a book. The other use, in writeProjectionIndex, has only a folder, a digest
// and the file, which is why the writer is passed in as a function.
void writeBookParts(const TomeletAgentBook& book, const BookProjection& projection, unsigned parts) {
    writeParts([&](const std::string& name, const std::string& layout,
                   const std::string& bytes) { writeDerivedIndex(book, name, layout, bytes); },
               projection, parts);
}

// The body texts off the pages left out, and their keys with them.
void keepBodyTextsOn(BookProjection& projection, const PageSelection& pages) {
    // No selection means every page, so nothing is removed.
    if (!pages) return;
    // Key positions follow the body texts only when the book isn't searched by chunks. Otherwise
    // keys.texts belongs to the chunks, and filtering it here would break that pairing.
    const bool keyed = projection.keys && !projection.searchesChunks();
    std::vector<TextItem> texts;
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < projection.bodyTexts.size(); ++i) {
        if (!isSelected(pages, projection.bodyTexts[i].page)) continue;
        texts.push_back(std::move(projection.bodyTexts[i]));
        if (keyed) keys.push_back(std::move(projection.keys->texts[i]));
    }
    projection.bodyTexts = std::move(texts);
    if (keyed) projection.keys->texts = std::move(keys);
}

// The pieces' layout (kPagePiecesFileName): for each page anything is on,
// the chunks that touch it, its body texts, its tables and its figures,
// each with its place in the whole.
std::string pagePiecesLayout() { return std::string(kProjectionLayout) + ".pages"; }

struct PagePieces {
    std::string table;   // [[page, offset, length, digest], …] in page order
    std::string pieces;  // each page's [[chunks], [texts], [tables], [figures]]
};

PagePieces encodePagePieces(const BookProjection& projection) {
    // Ordered by page, which gives the table its page order and makes the same projection yield
    // the same bytes each time.
    std::map<std::int64_t, std::array<Json, 4>> byPage;
    const auto onPage = [&](std::int64_t page) -> std::array<Json, 4>& {
        auto& parts = byPage[page];
        // A page seen for the first time has null slots. They become arrays at once, so that a
        // page with, say, only a figure still writes four lists, which the reader counts.
        if (parts[0].is_null())
            for (auto& part : parts) part = Json::array();
        return parts;
    };
    for (std::size_t i = 0; i < projection.chunks.size(); ++i) {
        const auto& chunk = projection.chunks[i];
        // The set drops a page named twice in a chunk, which would otherwise put the chunk twice
        // into that page's piece. A chunk on pages 3 and 4 is written whole into both pieces under
        // the same position, so either page can be read without the other.
        const std::set<std::int64_t> pages(chunk.pages.begin(), chunk.pages.end());
        for (const auto page : pages) onPage(page)[0].push_back(Json::array({i, encodedChunk(chunk)}));
    }
    for (std::size_t i = 0; i < projection.bodyTexts.size(); ++i) {
        const auto& item = projection.bodyTexts[i];
        onPage(item.page)[1].push_back(Json::array({i, item.page, item.text}));
    }
    for (std::size_t i = 0; i < projection.tables.size(); ++i) {
        const auto& table = projection.tables[i];
        onPage(table.page)[2].push_back(Json::array({i, table.page, table.markdown, table.cells}));
    }
    for (std::size_t i = 0; i < projection.figures.size(); ++i) {
        const auto& figure = projection.figures[i];
        onPage(figure.pageNumber)[3].push_back(Json::array({i, figure.toJSON()}));
    }
    PagePieces out;
    Json table = Json::array();
    for (auto& [page, parts] : byPage) {
        const std::string piece =
            Json::array({std::move(parts[0]), std::move(parts[1]), std::move(parts[2]), std::move(parts[3])}).dump();
        // The offset is the length of the pieces so far, so it must be taken before this piece is
        // appended. Pieces of 120 and 80 bytes for pages 3 and 4 give entries starting [3, 0, 120]
        // and [4, 120, 80]. The digest lets a reader check one piece without reading the rest.
        table.push_back(Json::array({page, out.pieces.size(), piece.size(), piecedIndexDigest(piece)}));
        out.pieces += piece;
    }
    out.table = table.dump();
    return out;
}

// Failures are ignored: the next command reads the parts whole and keeps
// the pieces again.
void keepPagePieces(const TomeletAgentBook& book, const BookProjection& projection) noexcept {
    try {
        const auto pieces = encodePagePieces(projection);
        writePiecedIndex(book, kPagePiecesFileName, pagePiecesLayout(), pieces.table, pieces.pieces);
    } catch (const std::exception&) {
        // Text JSON can't hold (bytes that aren't UTF-8).
    }
}

// The counterpart of encodedChunk for pieces parsed by nlohmann. A field of the wrong type throws
// nlohmann's own exception rather than DecodeFault, so the caller has to catch both.
SemanticChunk decodedChunk(const Json& fields) {
    if (!fields.is_array() || fields.size() != 6) throw DecodeFault{};
    const auto optionalText = [](const Json& value) {
        return value.is_null() ? std::nullopt : std::optional(value.get<std::string>());
    };
    const auto optionalNumber = [](const Json& value) {
        return value.is_null() ? std::nullopt : std::optional(value.get<std::int64_t>());
    };
    SemanticChunk chunk;
    chunk.sectionId = optionalText(fields[0]);
    chunk.heading = optionalText(fields[1]);
    chunk.text = fields[2].get<std::string>();
    chunk.pages = fields[3].get<std::vector<std::int64_t>>();
    if (chunk.pages.empty()) throw DecodeFault{};
    chunk.lineStart = optionalNumber(fields[4]);
    chunk.lineEnd = optionalNumber(fields[5]);
    return chunk;
}

// What pageMarkdown reads for `selection`, from the kept pieces of the
// selected pages: the chunks that touch them (an unselected chunk between
// two of them stands as a chunk on no page, which the Markdown passes over
// as it passes over the one left out), their body texts, tables and
// figures, each in the order of the whole. None when the pieces aren't
// this document's or any piece read isn't whole.
std::optional<BookProjection> pageMarkdownFromPieces(const TomeletAgentBook& book, const PageSelection& selection) {
    const auto index = readPiecedIndex(book, kPagePiecesFileName, pagePiecesLayout());
    if (!index) return std::nullopt;
    try {
        // The table has an entry for every page: parsed by the faster
        // parser, it costs a few pages' Markdown nothing next to theirs.
        dom::parser tableParser;
        // The last argument asks the parser to copy the table into a buffer with the padding it
        // needs, since the view into the index promises no room past its end.
        const auto table = take(take(tableParser.parse(index->table.data(), index->table.size(), true)).get_array());
        // Keyed by position in the whole book. This restores the book's order whatever page an
        // item was read from, and a chunk met in the pieces of two selected pages is kept once,
        // because emplace ignores a key already there.
        std::map<std::size_t, SemanticChunk> chunks;
        std::map<std::size_t, TextItem> texts;
        std::map<std::size_t, TableProjection> tables;
        std::map<std::size_t, TomeletAgentFigure> figures;
        for (auto entry : table) {
            const auto fields = take(entry.get_array());
            if (fields.size() != 4) return std::nullopt;
            auto field = fields.begin();
            if (!isSelected(selection, take((*field).get_int64()))) continue;
            const auto offset = take((*++field).get_uint64());
            const auto length = take((*++field).get_uint64());
            const auto digest = take((*++field).get_string());
            // Compared by subtraction, because offset + length could wrap around. With 200 bytes
            // of pieces, offset 150 and length 60 are refused since only 50 remain; the first test
            // keeps the subtraction from going below zero.
            if (offset > index->pieces.size() || length > index->pieces.size() - offset) return std::nullopt;
            const auto piece = index->pieces.substr(offset, length);
            // Checked for the pieces used only, so the cost follows the number of selected pages
            // and not the size of the book.
            if (digest != piecedIndexDigest(piece)) return std::nullopt;
            const Json parts = parseBoundedJSON(piece);
            if (!parts.is_array() || parts.size() != 4) return std::nullopt;
            for (const auto& chunk : parts[0]) chunks.emplace(chunk.at(0).get<std::size_t>(), decodedChunk(chunk.at(1)));
            for (const auto& item : parts[1])
                texts.emplace(item.at(0).get<std::size_t>(), TextItem{item.at(1).get<std::int64_t>(), item.at(2).get<std::string>()});
            for (const auto& entry : parts[2])
                tables.emplace(entry.at(0).get<std::size_t>(),
                               TableProjection{entry.at(1).get<std::int64_t>(), entry.at(2).get<std::string>(),
                                               entry.at(3).get<std::vector<std::string>>()});
            for (const auto& figure : parts[3])
                figures.emplace(figure.at(0).get<std::size_t>(), TomeletAgentFigure::fromJSON(json::Reader(figure.at(1))));
        }
        BookProjection out;
        std::optional<std::size_t> previous;
        for (auto& [at, chunk] : chunks) {
            // A jump in position means that chunks on unselected pages were left out. Chunks 4, 5
            // and 9 become 4, 5, an empty one, 9, so that 5 and 9 don't look adjacent; a single
            // empty chunk stands for the whole gap. What lies before the first chunk or after the
            // last isn't marked.
            if (previous && at != *previous + 1) out.chunks.push_back(SemanticChunk{});
            out.chunks.push_back(std::move(chunk));
            previous = at;
        }
        for (auto& [at, item] : texts) out.bodyTexts.push_back(std::move(item));
        for (auto& [at, entry] : tables) out.tables.push_back(std::move(entry));
        for (auto& [at, figure] : figures) out.figures.push_back(std::move(figure));
        return out;
    } catch (const DecodeFault&) {
    } catch (const simdjson::simdjson_error&) {
    } catch (const std::exception&) {
        // A table or a piece its reader doesn't take.
    }
    return std::nullopt;
}

} // namespace

namespace {

// The parts' index files into `projection`, in the order of kParts; false
// at the first that isn't this document's or doesn't decode.
bool readParts(const TomeletAgentBook& book, unsigned parts, BookProjection& projection, TextSelection& selection,
               dom::parser& parser) {
    // `projection` and `selection` carry over from part to part, and from an earlier call too:
    // readSectionSearchProjection reads the chunks in one call and the keys that are checked
    // against them in the next.
    for (auto part : kParts) {
        // The keys of a book without chunks fold its body texts.
        if (part == ProjectionPart::texts && has(parts, ProjectionPart::keys) && !projection.searchesChunks())
            parts = parts | ProjectionPart::texts;
        if (!has(parts, part)) continue;
        auto bytes = readDerivedIndex(book, projectionIndexFileName(part), partLayout(part));
        // The spare capacity of the string decides whether simdjson may parse in place, as it
        // reads up to SIMDJSON_PADDING bytes past the end. One parser serves all parts, though
        // each parse invalidates the tree before it, because decodePart copies what it keeps out
        // of the tree.
        if (!bytes || !decodeInto(parser, *bytes, bytes->capacity() - bytes->size() >= simdjson::SIMDJSON_PADDING,
                                  part, projection, selection))
            return false;
    }
    return true;
}

} // namespace

BookProjection readProjection(const TomeletAgentBook& book, unsigned parts, const PageSelection& bodyTextPages) {
    // The keys are checked against the texts and figures they fold.
    if (has(parts, ProjectionPart::keys)) parts = parts | ProjectionPart::chunks | ProjectionPart::figures;
    // Starts empty and is abandoned when readParts fails, so parts decoded before the failure
    // never mix with those made again from the document.
    BookProjection projection;
    TextSelection selection;
    if (bodyTextPages) selection.pages = &bodyTextPages;
    dom::parser parser;
    if (readParts(book, parts, projection, selection, parser)) {
        // Keys matter only when asked for. When they are, they must be present and folded under
        // the case rules in force now; otherwise the other parts are still good and only the keys
        // are made again.
        if (!has(parts, ProjectionPart::keys) || (projection.keys && projection.keys->turkicCaseRules == usesTurkicCaseRules()))
            return projection;
        // Folded under other case rules (or not at all): folded again, for
        // this locale, from every text.
        if (bodyTextPages && !projection.searchesChunks()) return readProjectionAfresh(book, bodyTextPages);
        // Every text to be folded is present here: either the chunks are searched, or no page
        // selection thinned the body texts. Writing keys from a thinned list would leave a file
        // whose count no longer fits the texts.
        projection.keys = searchKeys(projection);
        writeBookParts(book, projection, static_cast<unsigned>(ProjectionPart::keys));
        return projection;
    }
    return readProjectionAfresh(book, bodyTextPages);
}

// Reads sections and chunks first and goes on to figures and keys only when there are chunks to
// match. A book without chunks thus never has its body texts read, which readProjection would do
// to check the keys.
BookProjection readSectionSearchProjection(const TomeletAgentBook& book) {
    BookProjection projection;
    TextSelection selection;
    dom::parser parser;
    if (readParts(book, ProjectionPart::sections | ProjectionPart::chunks, projection, selection, parser)) {
        if (!projection.searchesChunks()) return projection;
        // The keys, checked against the chunks already read and the figures.
        if (readParts(book, ProjectionPart::figures | ProjectionPart::keys, projection, selection, parser) &&
            projection.keys && projection.keys->turkicCaseRules == usesTurkicCaseRules())
            return projection;
    }
    // Starts again from nothing. readProjection adds the chunks and figures itself, and either
    // folds the keys again or goes back to the document, whichever the index files call for.
    return readProjection(book, ProjectionPart::sections | ProjectionPart::keys);
}

BookProjection readProjectionAfresh(const TomeletAgentBook& book, const PageSelection& bodyTextPages) {
    auto projection = projectBook(readDocument(book, TextItems::asRead));
    // Only a book with a cache folder and a file of known identity has a place for index files and
    // something to check them against. For bytes held in memory nothing is written and the
    // projection is returned without keys.
    if (!book.folder.empty() && book.file && book.file->identity()) {
        // Folded now for the searches to come.
        projection.keys = searchKeys(projection);
        writeBookParts(book, projection, kEveryProjectionPart);
        keepPagePieces(book, projection);
    }
    // Comes after the writing on purpose: the index files have to hold all pages, whatever pages
    // this caller wants. The keys of the removed body texts go with them.
    keepBodyTextsOn(projection, bodyTextPages);
    return projection;
}

BookProjection pageMarkdownProjection(const TomeletAgentBook& book, const BookProjection& sectioned,
                                      const PageSelection& selection) {
    std::optional<BookProjection> pieces;
    // Pieces help only with a selection of pages; for the whole book they would amount to reading
    // everything, which the part files already offer.
    if (selection) pieces = pageMarkdownFromPieces(book, selection);
    BookProjection projection;
    if (pieces) {
        projection = std::move(*pieces);
    } else if (selection && !book.folder.empty() && book.file && book.file->identity()) {
        // Read whole once, to keep the pieces for the next commands.
        projection = readProjection(book, kPageMarkdownParts);
        // Needs the projection of all pages, because the pieces are shared by later commands with
        // other selections. The body texts are narrowed only after this.
        keepPagePieces(book, projection);
        keepBodyTextsOn(projection, selection);
    } else {
        projection = readProjection(book, kPageMarkdownParts, selection);
    }
    // The pieces hold neither title nor sections, so both come from the projection the caller has
    // already read, whichever way the rest was obtained.
    projection.title = sectioned.title;
    projection.sections = sectioned.sections;
    return projection;
}

// Searches straight on the index files, without building a BookProjection of the texts. None means
// that the files can't answer (absent, damaged, without keys or folded under other case rules),
// which differs from an empty list, the answer of a search without hits.
std::optional<std::vector<TomeletAgentSearchHit>> searchIndexedBook(const TomeletAgentBook& book,
                                                                    std::string_view query,
                                                                    const PageSelection& pages,
                                                                    std::string_view kind, std::int64_t limit) {
    const auto partBytes = [&](ProjectionPart part) { return readDerivedIndex(book, projectionIndexFileName(part), partLayout(part)); };
    const auto parse = [](dom::parser& parser, const std::string& bytes) {
        return take(parser.parse(bytes.data(), bytes.size(), bytes.capacity() - bytes.size() < simdjson::SIMDJSON_PADDING));
    };
    try {
        // Each part's bytes and tree stay until the search ends: the
        // candidates are views into them.
        BookProjection figures;
        auto figureBytes = partBytes(ProjectionPart::figures);
        if (!figureBytes || !decodeProjectionPart(*figureBytes, ProjectionPart::figures, figures)) return std::nullopt;
        const auto chunkBytes = partBytes(ProjectionPart::chunks);
        const auto keyBytes = partBytes(ProjectionPart::keys);
        if (!chunkBytes || !keyBytes) return std::nullopt;
        // One parser for each file, because parsing again with the same parser would invalidate
        // the earlier tree, and the candidates view chunks or texts and keys at once.
        dom::parser chunkParser, textParser, keyParser;
        const auto chunkFields = take(parse(chunkParser, *chunkBytes).get_array());
        if (chunkFields.size() != 2) return std::nullopt;
        const auto chunks = take(take(chunkFields.at(0)).get_array());
        const auto keyRoot = parse(keyParser, *keyBytes);
        if (keyRoot.is_null()) return std::nullopt;
        const auto keyFields = take(keyRoot.get_array());
        if (keyFields.size() != 3 || take(take(keyFields.at(0)).get_bool()) != usesTurkicCaseRules()) return std::nullopt;
        const auto textKeys = take(take(keyFields.at(1)).get_array());
        const auto figureKeys = take(take(keyFields.at(2)).get_array());
        if (figureKeys.size() != figures.figures.size()) return std::nullopt;

        std::vector<SearchCandidate> candidates;
        std::optional<std::string> textBytes;
        if (chunks.size() > 0) {
            // Compared even for a figures-only search, so that keys which don't belong to these
            // texts are refused whatever the kind.
            if (textKeys.size() != chunks.size()) return std::nullopt;
            if (kind != "figure") {
                candidates.reserve(chunks.size());
                auto key = textKeys.begin();
                for (auto entry : chunks) {
                    const auto fields = take(entry.get_array());
                    if (fields.size() != 6) return std::nullopt;
                    const auto chunkPages = take(take(fields.at(3)).get_array());
                    if (chunkPages.size() == 0) return std::nullopt;
                    // A chunk counts as being on its first page: one on pages 12 and 13 is a
                    // candidate for page 12. This is why an empty page list is refused just
                    // before.
                    candidates.push_back({false, take((*chunkPages.begin()).get_int64()),
                                          take(take(fields.at(2)).get_string()), take((*key).get_string()), nullptr});
                    ++key;
                }
            }
        } else {
            // Read only when the book has no chunks. The bytes are declared outside this block so
            // that they last until the search at the end.
            textBytes = partBytes(ProjectionPart::texts);
            if (!textBytes) return std::nullopt;
            const auto texts = take(parse(textParser, *textBytes).get_array());
            if (textKeys.size() != texts.size()) return std::nullopt;
            if (kind != "figure") {
                candidates.reserve(texts.size());
                auto key = textKeys.begin();
                for (auto entry : texts) {
                    const auto fields = take(entry.get_array());
                    if (fields.size() != 2) return std::nullopt;
                    auto field = fields.begin();
                    const auto page = take((*field).get_int64());
                    const auto text = take((*++field).get_string());
                    candidates.push_back({false, page, text, take((*key).get_string()), nullptr});
                    ++key;
                }
            }
        }
        std::vector<std::string> figureTexts;
        // Any kind other than "text" takes in the figures, and any other than "figure" the texts,
        // so a further value such as an empty one searches both.
        if (kind != "text") {
            // The reserve is needed, not just faster: each candidate holds a view of its string in
            // this vector, and growing the vector would move the strings and leave the earlier
            // views dangling.
            figureTexts.reserve(figures.figures.size());
            auto key = figureKeys.begin();
            for (const auto& figure : figures.figures) {
                figureTexts.push_back(figure.searchableText());
                candidates.push_back({true, figure.pageNumber, figureTexts.back(), take((*key).get_string()), &figure.id});
                ++key;
            }
        }
        return searchCandidates(book.id, book.title, candidates, query, pages, limit);
    } catch (const DecodeFault&) {
    } catch (const simdjson::simdjson_error&) {
    }
    return std::nullopt;
}

// Matches the chunks against sections the caller supplies, reading only the chunks and keys files.
// None means the index can't answer; an empty list is a real answer, given for a book without
// chunks before the keys are even looked at.
std::optional<std::vector<TomeletAgentSectionMatch>> sectionMatchesOfIndexedBook(
    const TomeletAgentBook& book, const std::vector<TomeletAgentSection>& sections, std::string_view query) {
    const auto partBytes = [&](ProjectionPart part) { return readDerivedIndex(book, projectionIndexFileName(part), partLayout(part)); };
    const auto parse = [](dom::parser& parser, const std::string& bytes) {
        return take(parser.parse(bytes.data(), bytes.size(), bytes.capacity() - bytes.size() < simdjson::SIMDJSON_PADDING));
    };
    try {
        // The bytes and trees stay until the matches are made: the chunks
        // are views into them.
        const auto chunkBytes = partBytes(ProjectionPart::chunks);
        if (!chunkBytes) return std::nullopt;
        dom::parser chunkParser, keyParser;
        const auto chunkFields = take(parse(chunkParser, *chunkBytes).get_array());
        if (chunkFields.size() != 2) return std::nullopt;
        const auto chunks = take(take(chunkFields.at(0)).get_array());
        // Only chunks are matched.
        if (chunks.size() == 0) return std::vector<TomeletAgentSectionMatch>{};
        const auto keyBytes = partBytes(ProjectionPart::keys);
        if (!keyBytes) return std::nullopt;
        const auto keyRoot = parse(keyParser, *keyBytes);
        if (keyRoot.is_null()) return std::nullopt;
        const auto keyFields = take(keyRoot.get_array());
        if (keyFields.size() != 3 || take(take(keyFields.at(0)).get_bool()) != usesTurkicCaseRules()) return std::nullopt;
        const auto textKeys = take(take(keyFields.at(1)).get_array());
        if (textKeys.size() != chunks.size()) return std::nullopt;
        std::vector<SectionChunk> views;
        views.reserve(chunks.size());
        auto key = textKeys.begin();
        for (auto entry : chunks) {
            const auto fields = take(entry.get_array());
            if (fields.size() != 6) return std::nullopt;
            auto field = fields.begin();
            SectionChunk chunk;
            // A null section leaves sectionId at its default, so the chunk still takes part,
            // without a named section.
            if (const auto id = *field; !id.is_null()) chunk.sectionId = take(id.get_string());
            ++field;  // the heading
            chunk.text = take((*++field).get_string());
            for (auto page : take((*++field).get_array())) chunk.pages.push_back(take(page.get_int64()));
            // Every chunk has a page (semanticChunks keeps no other).
            if (chunk.pages.empty()) return std::nullopt;
            chunk.key = take((*key).get_string());
            ++key;
            views.push_back(std::move(chunk));
        }
        return sectionMatches(sections, views, query);
    } catch (const DecodeFault&) {
    } catch (const simdjson::simdjson_error&) {
    }
    return std::nullopt;
}

// Writes the same files as readProjectionAfresh, and the whole book's Markdown too, from a
// document the caller has already parsed. It works from folder, digest and file, since no
// TomeletAgentBook is needed. No standard exception gets out: a failure leaves what was written
// before it, and later steps are skipped.
void writeProjectionIndex(const std::filesystem::path& folder, std::string_view digest, const MappedFileBytes& file,
                          std::string_view bookId, const Json& document) {
    try {
        auto projection = projectBook(document);
        projection.keys = searchKeys(projection);
        writeParts([&](const std::string& name, const std::string& layout,
                       const std::string& bytes) { writeDerivedIndex(folder, digest, file, name, layout, bytes); },
                   projection, kEveryProjectionPart);
        keepBookMarkdown(folder, digest, file, bookId, pageMarkdown(bookId, projection, std::nullopt));
        const auto pieces = encodePagePieces(projection);
        writePiecedIndex(folder, digest, file, kPagePiecesFileName, pagePiecesLayout(), pieces.table, pieces.pieces);
    } catch (const std::exception&) {
        // Made by the first command that reads the book instead.
    }
}

} // namespace tomelet::TomeletDoclingProjection
