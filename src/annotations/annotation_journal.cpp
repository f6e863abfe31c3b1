#include "annotations/annotation_journal.h"

#include "model/json_writer.h"
#include "platform/core/journal_file.h"

namespace tomelet {

namespace {

constexpr const char* kAcceptedKey = "accepted";
constexpr const char* kRefusedKey = "refused";

} // namespace

AnnotationJournalEntry AnnotationJournalEntry::accepted(PendingAnnotationOp op) {
    AnnotationJournalEntry e{std::move(op)};
    e.kind = Kind::accepted;
    return e;
}

AnnotationJournalEntry AnnotationJournalEntry::refused(FailedAnnotationOp refusal) {
    AnnotationJournalEntry e{refusal.op};
    e.kind = Kind::refused;
    e.refusal = std::move(refusal);
    return e;
}

void AnnotationJournalEntry::applyTo(BookAnnotationCache& cache) const {
    using C = PendingAnnotationOp::Case;
    if (kind == Kind::accepted) {
        cache.removeFirstPending(op);
        return;
    }
    if (kind == Kind::refused) {
        cache.removeFirstPending(op);
        if (refusal) cache.recordFailure(*refusal);
        return;
    }
    switch (op.kind()) {
    case C::upsertHighlight:
        if (highlight) cache.upsert(*highlight);
        cache.pending.push_back(op);
        break;
    case C::upsertNote:
        if (note) cache.upsert(*note);
        cache.pending.push_back(op);
        break;
    case C::upsertBookmark:
        if (bookmark) cache.upsert(*bookmark);
        cache.pending.push_back(op);
        break;
    case C::deleteHighlight:
    case C::deleteNote:
    case C::deleteBookmark:
        if (auto id = op.annotationId()) cache.removeAnnotation(*id);
        cache.pending.push_back(op);
        break;
    case C::putPosition: {
        if (position) {
            auto state = cache.positionState.value_or(ReadingPositionState::empty());
            state.upsert(*position, true);
            cache.positionState = std::move(state);
        }
        cache.enqueue(op);
        break;
    }
    }
}

AnnotationJournalEntry AnnotationJournalEntry::fromJSON(const json::Reader& r) {
    r.requireObject();
    // Under keys of their own, so a reader that knows only changes skips
    // these lines instead of queueing their operations.
    if (auto op = r.optional<PendingAnnotationOp>(kAcceptedKey)) return accepted(std::move(*op));
    if (auto refusal = r.optional<FailedAnnotationOp>(kRefusedKey)) return refused(std::move(*refusal));
    AnnotationJournalEntry e{r.required<PendingAnnotationOp>("op")};
    e.highlight = r.optional<AnnotationHighlight>("highlight");
    e.note = r.optional<AnnotationNote>("note");
    e.bookmark = r.optional<AnnotationBookmark>("bookmark");
    e.position = r.optional<DeviceReadingPosition>("position");
    return e;
}

json::Json AnnotationJournalEntry::toJSON() const {
    if (kind == Kind::accepted) return json::ObjectWriter().set(kAcceptedKey, op).result();
    if (kind == Kind::refused && refusal) return json::ObjectWriter().set(kRefusedKey, *refusal).result();
    return json::ObjectWriter()
        .set("op", op)
        .set("highlight", highlight)
        .set("note", note)
        .set("bookmark", bookmark)
        .set("position", position)
        .result();
}

namespace annotation_journal {

namespace {

constexpr const char* kFileKey = "journalOf";

} // namespace

std::string headerLine(std::string_view fileTag) {
    return json::write(json::ObjectWriter().set(kFileKey, std::string(fileTag)).result()) + "\n";
}

std::optional<std::vector<AnnotationJournalEntry>> entries(std::string_view journal, std::string_view fileTag) {
    auto lines = journal_file::lines(journal, headerLine(fileTag));
    if (!lines) return std::nullopt;
    std::vector<AnnotationJournalEntry> out;
    for (auto line : *lines) {
        try {
            out.push_back(json::decode<AnnotationJournalEntry>(line));
        } catch (const Error&) {
            // A line cut short by a crash and then followed by a later
            // append: what the later lines hold still counts.
        }
    }
    return out;
}

} // namespace annotation_journal

} // namespace tomelet
