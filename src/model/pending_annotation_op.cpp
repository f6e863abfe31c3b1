/*
 * Builds queued annotation operations and turns them, and the refused ones, to and from JSON. Each
 * factory wraps its arguments in one alternative of the variant, and the position of that
 * alternative gives the case. Reading picks the case by its key and goes back through the same
 * factories, while writing visits the held alternative and puts its fields under the case name. A
 * refused operation nests the whole operation's JSON beside its status, message and time.
 */
#include "model/pending_annotation_op.h"

namespace tomelet {

PendingAnnotationOp PendingAnnotationOp::upsertHighlight(std::string id, UpsertHighlightBody body) {
    return Value(UpsertHighlight{std::move(id), std::move(body)});
}
PendingAnnotationOp PendingAnnotationOp::deleteHighlight(std::string id) { return Value(DeleteHighlight{std::move(id)}); }
PendingAnnotationOp PendingAnnotationOp::upsertNote(std::string id, UpsertNoteBody body) {
    return Value(UpsertNote{std::move(id), std::move(body)});
}
PendingAnnotationOp PendingAnnotationOp::deleteNote(std::string id) { return Value(DeleteNote{std::move(id)}); }
PendingAnnotationOp PendingAnnotationOp::upsertBookmark(std::string id, UpsertBookmarkBody body) {
    return Value(UpsertBookmark{std::move(id), std::move(body)});
}
PendingAnnotationOp PendingAnnotationOp::deleteBookmark(std::string id) { return Value(DeleteBookmark{std::move(id)}); }
PendingAnnotationOp PendingAnnotationOp::putPosition(PutReadingPositionBody body) { return Value(PutPosition{std::move(body)}); }

// The test on `v.id` is made at compile time for each alternative, so a new case with an `id`
// member is covered without a change here. The lambda names its return type because the two
// branches would otherwise deduce different ones.
std::optional<std::string> PendingAnnotationOp::annotationId() const {
    return std::visit(
        [](const auto& v) -> std::optional<std::string> {
            if constexpr (requires { v.id; }) {
                return v.id;
            } else {
                return std::nullopt;
            }
        },
        value_);
}

PendingAnnotationOp PendingAnnotationOp::fromJSON(const json::Reader& r) {
    r.requireObject();
    // Only the case names count; other keys (say, from a later version that
    // wraps the operation) are passed over.
    std::optional<Case> found;
    int count = 0;
    for (auto c : json::allCases<Case>()) {
        if (r.json().contains(json::rawValue(c))) {
            found = c;
            ++count;
        }
    }
    // An object with no case name gives 0 and one with both "deleteNote" and "upsertNote" gives 2;
    // both are refused. This has to come before `*found`, which is empty when the count is 0.
    if (count != 1) r.fail(json::DecodingError::Kind::typeMismatch, "Invalid number of keys found, expected one.");
    auto inner = r.member(json::rawValue(*found));
    inner.requireObject();
    switch (*found) {
    case Case::upsertHighlight:
        return upsertHighlight(inner.required<std::string>("id"), inner.required<UpsertHighlightBody>("body"));
    case Case::deleteHighlight: return deleteHighlight(inner.required<std::string>("id"));
    case Case::upsertNote: return upsertNote(inner.required<std::string>("id"), inner.required<UpsertNoteBody>("body"));
    case Case::deleteNote: return deleteNote(inner.required<std::string>("id"));
    case Case::upsertBookmark:
        return upsertBookmark(inner.required<std::string>("id"), inner.required<UpsertBookmarkBody>("body"));
    case Case::deleteBookmark: return deleteBookmark(inner.required<std::string>("id"));
    case Case::putPosition: return putPosition(inner.required<PutReadingPositionBody>("body"));
    }
    r.fail(json::DecodingError::Kind::dataCorrupted, "unknown operation");
}

// The inner object gets only the fields its alternative has, so putPosition is written as
// {"putPosition": {"body": ...}} with no "id". The outer key comes from `kind()`, which relies on
// `Value` and `Case` keeping the same order.
json::Json PendingAnnotationOp::toJSON() const {
    json::Json inner = std::visit(
        [](const auto& v) {
            json::ObjectWriter w;
            if constexpr (requires { v.id; }) w.set("id", v.id);
            if constexpr (requires { v.body; }) w.set("body", v.body);
            return w.result();
        },
        value_);
    json::Json out = json::Json::object();
    out[std::string(json::rawValue(kind()))] = std::move(inner);
    return out;
}

FailedAnnotationOp FailedAnnotationOp::fromJSON(const json::Reader& r) {
    // The values fill the members by position, so their order must follow the declaration in the
    // struct.
    return {r.required<PendingAnnotationOp>("op"), r.required<std::int64_t>("status"), r.required<std::string>("message"),
            r.required<AnnotationTimestamp>("failedAt")};
}

json::Json FailedAnnotationOp::toJSON() const {
    return json::ObjectWriter()
        .set("op", op)
        .set("status", status)
        .set("message", message)
        .set("failedAt", failedAt)
        .result();
}

} // namespace tomelet
