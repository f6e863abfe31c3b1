// A checked, read-only view of a DoclingDocument: its pages, its items with
// labels, layers, texts and page-relative boxes, and the reading order of
// the tree under "#/body". Reads Docling's own files and the document
// script's alike; refuses what a loader of the format would refuse.
#pragma once

#include "model/normalized_rect.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tomelet {

struct DoclingProvenance {
    std::int64_t pageNumber = 0;
    // The box as page fractions, origin at the bottom-left (absent when the
    // page's size is unknown).
    std::optional<NormalizedRect> rect;
    std::int64_t charStart = 0;
    std::int64_t charEnd = 0;
};

struct DoclingItem {
    std::string ref;           // "#/texts/3"
    std::string collection;    // "texts", "groups", "pictures", "tables", …
    std::string label;         // lower-cased
    std::string contentLayer;  // lower-cased; "body" when absent
    std::string text;          // text items only
    std::optional<std::int64_t> level;
    std::vector<DoclingProvenance> provenance;
    std::optional<std::string> parent;
    std::vector<std::string> children;
    std::vector<std::string> captions;  // pictures, tables, code
    std::optional<std::int64_t> numRows;
    std::optional<std::int64_t> numCols;
    std::size_t cellCount = 0;
};

struct DoclingPageSize {
    double width = 0;
    double height = 0;
};

class DoclingDocument {
public:
    // Parses and checks a document. Throws the parser's error for text that
    // is not JSON and TomeletError.invalidDoclingDocument for a document that
    // is not a DoclingDocument or whose tree is broken (a reference that
    // resolves nowhere, a child whose parent is another node, a node reached
    // twice, a box without its four edges).
    static DoclingDocument parse(std::string_view json);

    const std::string& name() const { return name_; }
    const std::string& version() const { return version_; }
    const std::map<std::int64_t, DoclingPageSize>& pages() const { return pages_; }
    // Every item of every collection, collection by collection in file order.
    const std::vector<DoclingItem>& items() const { return items_; }
    const DoclingItem* item(const std::string& ref) const;
    // Depth-first, pre-order walk from "#/body" (groups included).
    const std::vector<std::string>& readingOrder() const { return readingOrder_; }
    // Items of a label in reading order, then those no walk reaches.
    std::vector<const DoclingItem*> itemsLabelled(std::string_view label) const;

private:
    static std::optional<std::int64_t> parseDecimalPage(std::string_view key);

    std::string name_;
    std::string version_;
    std::map<std::int64_t, DoclingPageSize> pages_;
    std::vector<DoclingItem> items_;
    std::map<std::string, std::size_t> index_;
    std::vector<std::string> readingOrder_;
};

} // namespace tomelet
