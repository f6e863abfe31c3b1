// In-book search of one stored DoclingDocument without the network: exact
// text search over the OCR lines of the application's enrichment (or the
// document's text elements when there are none), tolerant of width, case,
// compatibility forms and white space, and search by meaning over the
// enrichment's semantic chunks with the local embedder. Built once from the
// document's bytes, with the folded characters of every item laid out once
// in a character index, so a query costs its own occurrences rather than a
// pass over the book; immutable and readable from any thread afterwards.
#pragma once

#include "embeddings/docling_search_records.h"
#include "model/folded_text_index.h"
#include "model/reader_page.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tomelet {

// The headings the semantic chunks give a page's lines: a line's is the last
// chunk's whose line range holds it, else the page's last chunk's (a chunk
// cut at a section's heading carries that section's heading).
struct DoclingChunkHeadings {
    struct Range {
        std::int64_t first = 0, last = 0;
        std::string heading;
    };
    std::unordered_map<std::int64_t, std::string> byPage;
    std::unordered_map<std::int64_t, std::vector<Range>> byLines;
    const std::string* of(std::int64_t page, std::int64_t line) const;
};

class DoclingLocalSearchIndex;
class DoclingDocumentBytes;

// Where an index's character boxes lie when its items don't hold them: a
// long book has millions, and a search reads only those of the hits it
// builds. Read from the bytes the index was made of (the stored document,
// or the file it was kept in), which the holder keeps. Readable from any
// thread.
class DoclingCharacterBoxes {
public:
    virtual ~DoclingCharacterBoxes() = default;
    // The boxes of item `item`, as DoclingSearchItem::characterRects holds
    // them.
    virtual std::optional<std::vector<NormalizedRect>> of(std::size_t item) const = 0;
};

// The hits of one exact search. Finding them is cheap: only where each match
// starts is kept, so the count and each hit's first page are known at once,
// and a hit's fragments (text and highlight rectangles) are built only when
// it is asked for. A reader shows the first screenful of a long hit list;
// building every hit of a one-character query would cost far more than
// finding them. Refers to the index that made it, which must outlive it
// and stay where it is.
class DoclingLocalSearchResults {
public:
    DoclingLocalSearchResults() = default;

    std::size_t size() const { return starts_.size(); }
    bool empty() const { return starts_.empty(); }
    // The lowest page of hit i: what the hits are ordered by.
    std::int64_t firstPageNumber(std::size_t i) const { return firstPages_.at(i); }
    // The highest page of hit i: its last fragment's.
    std::int64_t lastPageNumber(std::size_t i) const { return lastPages_.at(i); }
    // Hit i, built now; throws std::out_of_range past the end.
    DoclingLocalSearchHit hit(std::size_t i) const;
    // Hits [begin, end), clipped to the hits there are, in order.
    std::vector<DoclingLocalSearchHit> hits(std::size_t begin, std::size_t end) const;
    std::vector<DoclingLocalSearchHit> all() const { return hits(0, size()); }

private:
    friend class DoclingLocalSearchIndex;
    const DoclingLocalSearchIndex* index_ = nullptr;
    std::vector<std::string> query_;       // the folded query characters
    std::vector<std::uint32_t> starts_;    // per hit, its first position in the character index
    std::vector<std::int64_t> firstPages_; // per hit
    std::vector<std::int64_t> lastPages_;  // per hit
};

class DoclingLocalSearchIndex {
public:
    struct SemanticEntry {
        std::string text;
        std::optional<std::string> heading;
        std::vector<std::size_t> itemIndices;  // in chunk order, duplicates kept
        std::vector<double> vector;
    };

    // Throws the parser's error for bytes that aren't JSON and
    // TomeletError.invalidDoclingDocument for a root that isn't a
    // DoclingDocument object; every other defect only drops the element.
    explicit DoclingLocalSearchIndex(std::string_view documentJSON);
    // The same from the document's shared bytes, which the index keeps to
    // read the character boxes of its lines from when a hit needs them,
    // instead of holding them all (its items come without them).
    struct SharedDocument {
        const DoclingDocumentBytes& bytes;
    };
    explicit DoclingLocalSearchIndex(SharedDocument document);
    // The same from the document already parsed (a caller reading several
    // things from one large document parses it once).
    struct ParsedDocument {
        const nlohmann::json& root;
    };
    explicit DoclingLocalSearchIndex(ParsedDocument document);
    // The index over items and semantic entries already taken from a
    // document (a stored index read back); without entries semantic search
    // finds nothing.
    explicit DoclingLocalSearchIndex(std::vector<DoclingSearchItem> items,
                                     std::vector<SemanticEntry> semanticEntries = {});

    // The exact-search index as built from the items, to keep beside them:
    // folding and laying out a large book's characters again costs far more
    // than reading these back.
    struct StoredTextIndex {
        FoldedTextIndex::Parts text;
        std::vector<std::uint32_t> unitSources;     // per position: its item, its source character
        std::vector<std::uint32_t> rectClasses;     // per position
        std::vector<std::uint8_t> itemClassesRepeat; // per item
        std::vector<std::uint32_t> roleRanges;      // per role present: the role, begin, end
        std::vector<std::uint32_t> characterEnds;
        std::vector<std::uint32_t> characterEndsStart; // per item, plus the total
    };
    StoredTextIndex storedTextIndex() const;
    // The index over items and entries with the text index kept from them;
    // nothing when the kept arrays don't fit the items (any position, item,
    // role or character end out of place), so a damaged one is built anew.
    // With `boxes`, the items come without their character boxes, read from
    // it when asked for.
    static std::shared_ptr<const DoclingLocalSearchIndex> fromStored(
        std::vector<DoclingSearchItem> items, std::vector<SemanticEntry> semanticEntries, StoredTextIndex textIndex,
        std::shared_ptr<const DoclingCharacterBoxes> boxes = nullptr);

    // Every occurrence of the query's characters, ordered by first page; each
    // hit scores 1. The hits are built when asked for (see above).
    DoclingLocalSearchResults search(std::string_view query, SearchScope scope) const;
    // The same search by folding and scanning every item on each call, every
    // hit built: what the index must always agree with (tests and the
    // benchmark compare them).
    std::vector<DoclingLocalSearchHit> searchByScanning(std::string_view query, SearchScope scope) const;
    // At most max(limit, 1) chunks, the most similar first.
    std::vector<DoclingLocalSearchHit> semanticSearch(std::string_view query, SearchScope scope,
                                                      std::int64_t limit) const;

    // The items; their character boxes are in them unless the index reads
    // them when asked for (characterRects).
    const std::vector<DoclingSearchItem>& items() const { return items_; }
    // The character boxes of item `item`, wherever they are kept.
    std::optional<std::vector<NormalizedRect>> characterRects(std::size_t item) const;
    const std::vector<SemanticEntry>& semanticEntries() const { return semanticEntries_; }
    // Bytes held by the exact-search index (not the items themselves).
    std::size_t textIndexMemoryBytes() const;

private:
    friend class DoclingLocalSearchResults;

    // Where one role's items lie in the character index.
    struct RoleRange {
        OCRRegionRole role;
        std::size_t begin = 0;
        std::size_t end = 0;
    };
    struct UnitSource {
        std::uint32_t itemIndex = 0;
        std::uint32_t sourceCharacterIndex = 0;
    };

    DoclingLocalSearchIndex() = default;
    using ChunkHeadings = DoclingChunkHeadings;
    // The OCR items of the document, given its page sizes and the headings
    // of its lines (a reader may add the root's text items, read after it).
    using OCRItemsReader =
        std::function<std::vector<DoclingSearchItem>(const nlohmann::json* pages, const ChunkHeadings& headings)>;
    // Everything from the root; the OCR items read from it unless a reader
    // is given.
    void build(const nlohmann::json& root, const OCRItemsReader& readOCRItems);
    void buildTextIndex();
    bool adoptTextIndex(StoredTextIndex stored);
    class ItemsWithBoxes;
    // Builds from the bytes, reading the lines' boxes from `document` later
    // when it is given.
    void buildFromBytes(std::string_view documentJSON, const DoclingDocumentBytes* document);
    DoclingLocalSearchHit hitAt(std::size_t start, const std::vector<std::string>& query) const;
    DoclingLocalSearchHit makeHit(const std::vector<DoclingSearchUnit>& units, ItemsWithBoxes& items) const;
    std::vector<DoclingLocalSearchHit> sortedByFirstPage(std::vector<DoclingLocalSearchHit> hits) const;

    std::vector<DoclingSearchItem> items_;
    // When set, the items' character boxes, which the items then don't hold.
    std::shared_ptr<const DoclingCharacterBoxes> boxes_;
    std::vector<SemanticEntry> semanticEntries_;
    FoldedTextIndex textIndex_;
    std::vector<UnitSource> unitSources_; // per position of textIndex_
    // Per position: a number shared exactly by the positions of one item
    // whose highlight rectangles are equal bit for bit. Two matches are one
    // hit when their numbers agree, which a search compares without reading
    // the items.
    std::vector<std::uint32_t> rectClasses_;
    std::vector<std::int64_t> itemPages_; // per item, its page number
    // Per item: whether two of its positions share a rectangle class, the
    // only way two matches starting in it can be one hit.
    std::vector<std::uint8_t> itemClassesRepeat_;
    std::vector<RoleRange> roleRanges_;   // in role order
    // The ends of every item's user-perceived characters, item after item.
    std::vector<std::uint32_t> characterEnds_;
    std::vector<std::uint32_t> characterEndsStart_; // per item, plus the total
};

} // namespace tomelet
