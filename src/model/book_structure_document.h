// A book's chapter and section structure: a flat list of sections with
// levels and parent links, the printed-page offset and which model made it.
#pragma once

#include "model/json_codec.h"
#include "model/record_hash.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tomelet {

// One section; identified by `id`, unique within its document.
struct BookSection {
    std::string id;
    std::optional<std::string> parentId; // absent for a top-level section
    std::int64_t level = 1;              // 1 for the top level
    std::string title;
    std::int64_t startPage = 1; // PDF pages, from 1
    std::int64_t endPage = 1;
    std::optional<std::string> startPageLabel;
    std::optional<std::string> endPageLabel;
    double confidence = 0;
    std::string evidence; // Japanese note on where the section was found

    friend bool operator==(const BookSection&, const BookSection&) = default;
    std::size_t hash() const;
    static BookSection fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

// Reading checks only the JSON form; levels, page ranges and parent links are
// validated by the structure analysis before it writes.
struct BookStructureDocument {
    static constexpr const char* kSchemaVersion = "tomelet.structure.v1";

    std::string schemaVersion;
    std::string title;
    std::string language;
    std::int64_t pageCount = 0;
    // PDF page number minus printed page number, when that is constant.
    std::optional<std::int64_t> printedPageOffset;
    std::vector<BookSection> sections; // in reading order
    std::vector<std::string> notes;
    std::optional<std::string> provider;
    std::optional<std::string> model;
    std::optional<std::string> reasoningEffort;

    friend bool operator==(const BookStructureDocument&, const BookStructureDocument&) = default;
    std::size_t hash() const;
    static BookStructureDocument fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

} // namespace tomelet

template <>
struct std::hash<tomelet::BookSection> {
    std::size_t operator()(const tomelet::BookSection& v) const noexcept { return v.hash(); }
};
template <>
struct std::hash<tomelet::BookStructureDocument> {
    std::size_t operator()(const tomelet::BookStructureDocument& v) const noexcept { return v.hash(); }
};
