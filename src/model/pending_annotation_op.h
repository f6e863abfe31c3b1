// A local annotation change or reading position waiting for the backend
// service to accept it, and one the service refused for good. Both are kept
// in the book's annotation cache file.
#pragma once

#include "model/annotation_request_bodies.h"
#include "model/annotation_timestamp.h"
#include "model/json_codec.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace tomelet {

// One of seven cases. JSON: an object with one key, the case name, holding
// {"id", "body"} as the case has them: {"deleteNote": {"id": "n1"}}.
class PendingAnnotationOp {
public:
    enum class Case { upsertHighlight, deleteHighlight, upsertNote, deleteNote, upsertBookmark, deleteBookmark, putPosition };

    struct UpsertHighlight {
        std::string id;
        UpsertHighlightBody body;
        friend bool operator==(const UpsertHighlight&, const UpsertHighlight&) = default;
    };
    struct DeleteHighlight {
        std::string id;
        friend bool operator==(const DeleteHighlight&, const DeleteHighlight&) = default;
    };
    struct UpsertNote {
        std::string id;
        UpsertNoteBody body;
        friend bool operator==(const UpsertNote&, const UpsertNote&) = default;
    };
    struct DeleteNote {
        std::string id;
        friend bool operator==(const DeleteNote&, const DeleteNote&) = default;
    };
    struct UpsertBookmark {
        std::string id;
        UpsertBookmarkBody body;
        friend bool operator==(const UpsertBookmark&, const UpsertBookmark&) = default;
    };
    struct DeleteBookmark {
        std::string id;
        friend bool operator==(const DeleteBookmark&, const DeleteBookmark&) = default;
    };
    struct PutPosition {
        PutReadingPositionBody body;
        friend bool operator==(const PutPosition&, const PutPosition&) = default;
    };
    // In the order of `Case`.
    using Value = std::variant<UpsertHighlight, DeleteHighlight, UpsertNote, DeleteNote, UpsertBookmark,
                               DeleteBookmark, PutPosition>;

    PendingAnnotationOp(Value value) : value_(std::move(value)) {}

    static PendingAnnotationOp upsertHighlight(std::string id, UpsertHighlightBody body);
    static PendingAnnotationOp deleteHighlight(std::string id);
    static PendingAnnotationOp upsertNote(std::string id, UpsertNoteBody body);
    static PendingAnnotationOp deleteNote(std::string id);
    static PendingAnnotationOp upsertBookmark(std::string id, UpsertBookmarkBody body);
    static PendingAnnotationOp deleteBookmark(std::string id);
    static PendingAnnotationOp putPosition(PutReadingPositionBody body);

    Case kind() const { return static_cast<Case>(value_.index()); }
    const Value& value() const { return value_; }
    // The case's values, when it is that case.
    template <class T>
    const T* as() const { return std::get_if<T>(&value_); }
    // The annotation's id; none for putPosition.
    std::optional<std::string> annotationId() const;

    friend bool operator==(const PendingAnnotationOp&, const PendingAnnotationOp&) = default;
    static PendingAnnotationOp fromJSON(const json::Reader& r);
    json::Json toJSON() const;

private:
    Value value_;
};

// A queued operation the service refused for good.
struct FailedAnnotationOp {
    PendingAnnotationOp op;
    std::int64_t status = 0;
    std::string message;
    AnnotationTimestamp failedAt;

    friend bool operator==(const FailedAnnotationOp&, const FailedAnnotationOp&) = default;
    static FailedAnnotationOp fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

namespace json {
template <>
struct EnumRaw<PendingAnnotationOp::Case> {
    using C = PendingAnnotationOp::Case;
    static constexpr std::array values{std::pair{C::upsertHighlight, "upsertHighlight"},
                                       std::pair{C::deleteHighlight, "deleteHighlight"},
                                       std::pair{C::upsertNote, "upsertNote"},
                                       std::pair{C::deleteNote, "deleteNote"},
                                       std::pair{C::upsertBookmark, "upsertBookmark"},
                                       std::pair{C::deleteBookmark, "deleteBookmark"},
                                       std::pair{C::putPosition, "putPosition"}};
};
} // namespace json

} // namespace tomelet
