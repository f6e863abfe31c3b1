// The annotation records of a book as they travel to and from the backend
// service and sit in the local cache: highlights, notes, bookmarks, the
// snapshot of all of them, and the change feed's changes and pages.
//
// Reading is strict: a required key that is missing, null or of another type
// fails the whole enclosing document; unknown keys are dropped; a null
// optional reads as absent and an absent optional is never written.
#pragma once

#include "model/annotation_timestamp.h"
#include "model/json_codec.h"
#include "model/json_value.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tomelet {

// A highlight's colour, or the underline style. `allCases` lists them in
// this order.
enum class HighlightColor { yellow, blue, pink, orange, underline };

// Where a highlight lies, in the manner of the W3C Web Annotation model. The
// system writes text-quote selectors (exact, prefix, suffix) and fragment
// selectors (conformsTo, value "xywh=…"); any type is carried unchanged.
struct AnnotationSelector {
    std::string type;
    std::optional<std::string> conformsTo{};
    std::optional<std::string> value{};
    std::optional<std::string> exact{};
    std::optional<std::string> prefix{};
    std::optional<std::string> suffix{};

    friend bool operator==(const AnnotationSelector&, const AnnotationSelector&) = default;
    static AnnotationSelector fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

// Identity of the three annotation kinds is `id`.
struct AnnotationHighlight {
    std::string id;
    std::string bookId;
    std::int64_t pageNumber = 0;
    HighlightColor color = HighlightColor::yellow;
    std::vector<AnnotationSelector> selectors;
    std::optional<std::string> quote;
    AnnotationTimestamp createdAt;
    AnnotationTimestamp updatedAt;

    friend bool operator==(const AnnotationHighlight&, const AnnotationHighlight&) = default;
    static AnnotationHighlight fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

struct AnnotationNote {
    std::string id;
    std::string bookId;
    std::optional<std::int64_t> pageNumber;
    std::string body;
    // A free value, not an AnnotationSelector; a JSON null here is written as null.
    std::optional<JSONValue> selector;
    std::vector<std::string> tags;
    std::optional<std::string> highlightId;
    AnnotationTimestamp createdAt;
    AnnotationTimestamp updatedAt;

    friend bool operator==(const AnnotationNote&, const AnnotationNote&) = default;
    static AnnotationNote fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

struct AnnotationBookmark {
    std::string id;
    std::string bookId;
    std::int64_t pageNumber = 0;
    std::string label;
    AnnotationTimestamp createdAt;
    AnnotationTimestamp updatedAt;

    friend bool operator==(const AnnotationBookmark&, const AnnotationBookmark&) = default;
    static AnnotationBookmark fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

// All annotations of one book; every list is required, even when empty.
struct AnnotationSnapshot {
    std::vector<AnnotationHighlight> highlights;
    std::vector<AnnotationNote> notes;
    std::vector<AnnotationBookmark> bookmarks;

    friend bool operator==(const AnnotationSnapshot&, const AnnotationSnapshot&) = default;
    static AnnotationSnapshot fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

// One change of the service's change feed: the union of the three kinds'
// fields; a change names no book (it is the book whose feed was asked for).
struct AnnotationChange {
    enum class Kind { highlight, note, bookmark };

    Kind kind = Kind::highlight;
    std::string id;
    std::optional<std::int64_t> pageNumber;
    bool deleted = false;
    AnnotationTimestamp createdAt;
    AnnotationTimestamp updatedAt;
    std::optional<HighlightColor> color;
    std::optional<std::vector<AnnotationSelector>> selectors;
    std::optional<std::string> quote;
    std::optional<std::string> body;
    std::optional<JSONValue> selector;
    std::optional<std::vector<std::string>> tags;
    std::optional<std::string> highlightId;
    std::optional<std::string> label;

    friend bool operator==(const AnnotationChange&, const AnnotationChange&) = default;
    static AnnotationChange fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

// One page of the change feed.
struct AnnotationSyncPage {
    AnnotationTimestamp syncedAt;
    bool hasMore = false;
    std::optional<std::string> nextCursor;
    std::vector<AnnotationChange> changes;

    friend bool operator==(const AnnotationSyncPage&, const AnnotationSyncPage&) = default;
    static AnnotationSyncPage fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

namespace json {
template <>
struct EnumRaw<HighlightColor> {
    static constexpr std::array values{std::pair{HighlightColor::yellow, "yellow"},
                                       std::pair{HighlightColor::blue, "blue"},
                                       std::pair{HighlightColor::pink, "pink"},
                                       std::pair{HighlightColor::orange, "orange"},
                                       std::pair{HighlightColor::underline, "underline"}};
};
template <>
struct EnumRaw<AnnotationChange::Kind> {
    static constexpr std::array values{std::pair{AnnotationChange::Kind::highlight, "highlight"},
                                       std::pair{AnnotationChange::Kind::note, "note"},
                                       std::pair{AnnotationChange::Kind::bookmark, "bookmark"}};
};
} // namespace json

} // namespace tomelet
