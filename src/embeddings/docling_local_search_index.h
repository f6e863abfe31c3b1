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

#include <string>
#include <string_view>
#include <vector>

namespace tomelet {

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

    // Every occurrence of the query's characters, ordered by first page; each
    // hit scores 1.
    std::vector<DoclingLocalSearchHit> search(std::string_view query, SearchScope scope) const;
    // The same search by folding and scanning every item on each call: what
    // the index must always agree with (tests and the benchmark compare them).
    std::vector<DoclingLocalSearchHit> searchByScanning(std::string_view query, SearchScope scope) const;
    // At most max(limit, 1) chunks, the most similar first.
    std::vector<DoclingLocalSearchHit> semanticSearch(std::string_view query, SearchScope scope,
                                                      std::int64_t limit) const;

    const std::vector<DoclingSearchItem>& items() const { return items_; }
    const std::vector<SemanticEntry>& semanticEntries() const { return semanticEntries_; }
    // Bytes held by the exact-search index (not the items themselves).
    std::size_t textIndexMemoryBytes() const;

private:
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

    void buildTextIndex();
    DoclingLocalSearchHit makeHit(const std::vector<DoclingSearchUnit>& units) const;
    std::vector<DoclingLocalSearchHit> sortedByFirstPage(std::vector<DoclingLocalSearchHit> hits) const;

    std::vector<DoclingSearchItem> items_;
    std::vector<SemanticEntry> semanticEntries_;
    FoldedTextIndex textIndex_;
    std::vector<UnitSource> unitSources_; // per position of textIndex_
    std::vector<RoleRange> roleRanges_;   // in role order
    // The ends of every item's user-perceived characters, item after item.
    std::vector<std::uint32_t> characterEnds_;
    std::vector<std::uint32_t> characterEndsStart_; // per item, plus the total
};

} // namespace tomelet
