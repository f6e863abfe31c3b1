// In-book search of one stored DoclingDocument without the network: exact
// text search over the OCR lines of the application's enrichment (or the
// document's text elements when there are none), tolerant of width, case,
// compatibility forms and white space, and search by meaning over the
// enrichment's semantic chunks with the local embedder. Built once from the
// document's bytes; immutable and readable from any thread afterwards.
#pragma once

#include "embeddings/docling_search_records.h"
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
    // At most max(limit, 1) chunks, the most similar first.
    std::vector<DoclingLocalSearchHit> semanticSearch(std::string_view query, SearchScope scope,
                                                      std::int64_t limit) const;

    const std::vector<DoclingSearchItem>& items() const { return items_; }
    const std::vector<SemanticEntry>& semanticEntries() const { return semanticEntries_; }

private:
    std::vector<DoclingSearchItem> items_;
    std::vector<SemanticEntry> semanticEntries_;
};

} // namespace tomelet
