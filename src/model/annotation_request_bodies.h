// The bodies with which this computer creates or replaces a highlight, note
// or bookmark, or reports its reading position. The book and the annotation's
// id travel beside the body (in the request path, or in a queued operation).
// A body may leave out what the cached record requires; whoever builds the
// cached record beside it fills those fields.
#pragma once

#include "model/annotation_records.h"
#include "model/json_codec.h"
#include "model/json_value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tomelet {

struct UpsertHighlightBody {
    std::int64_t pageNumber = 0;
    std::optional<HighlightColor> color{};
    std::vector<AnnotationSelector> selectors{};
    std::optional<std::string> quote{};

    friend bool operator==(const UpsertHighlightBody&, const UpsertHighlightBody&) = default;
    static UpsertHighlightBody fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

struct UpsertNoteBody {
    std::optional<std::int64_t> pageNumber{};
    std::string body;
    std::optional<JSONValue> selector{};
    std::optional<std::vector<std::string>> tags{};
    std::optional<std::string> highlightId{};

    friend bool operator==(const UpsertNoteBody&, const UpsertNoteBody&) = default;
    static UpsertNoteBody fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

struct UpsertBookmarkBody {
    std::int64_t pageNumber = 0;
    std::optional<std::string> label{};

    friend bool operator==(const UpsertBookmarkBody&, const UpsertBookmarkBody&) = default;
    static UpsertBookmarkBody fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

struct PutReadingPositionBody {
    std::string deviceId;
    std::optional<std::string> deviceName{};
    std::int64_t pageNumber = 0;
    std::optional<JSONValue> position{};

    friend bool operator==(const PutReadingPositionBody&, const PutReadingPositionBody&) = default;
    static PutReadingPositionBody fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

} // namespace tomelet
