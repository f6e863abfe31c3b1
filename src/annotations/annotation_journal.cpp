/*
 * Turns local changes to a book's annotations, and the answers to them, into journal lines, and
 * turns those lines back into changes of the cache. Under a header naming the file it builds on,
 * each line holds one JSON entry. On reading, the header is classified and the lines decoded, then
 * the entries are applied in journal order, since an answer takes out an operation that an earlier
 * change queued. For a journal naming another file, isReflectedIn first picks out the entries the
 * cache already holds.
 */
#include "annotations/annotation_journal.h"

#include "model/json_writer.h"
#include "platform/core/journal_file.h"

#include <algorithm>

namespace tomelet {

namespace {

// These keys alone mark a line as an answer: under any other name, fromJSON would go on to look
// for a change's "op".
constexpr const char* kAcceptedKey = "accepted";
constexpr const char* kRefusedKey = "refused";

} // namespace

AnnotationJournalEntry AnnotationJournalEntry::accepted(PendingAnnotationOp op) {
    AnnotationJournalEntry e{std::move(op)};
    e.kind = Kind::accepted;
    return e;
}

AnnotationJournalEntry AnnotationJournalEntry::refused(FailedAnnotationOp refusal) {
    // The operation is copied out before the refusal is moved from; applyTo needs it to find the
    // queued operation.
    AnnotationJournalEntry e{refusal.op};
    e.kind = Kind::refused;
    e.refusal = std::move(refusal);
    return e;
}

// Not idempotent: applying an upsert or a delete twice queues its operation twice. Entries the
// cache may already hold must therefore go through isReflectedIn first.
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
        // Positions go through enqueue rather than push_back because the queue keeps one per
        // device.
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

Contents contents(std::string_view journal, std::string_view fileTag) {
    Contents out;
    auto end = journal.find('\n');
    // A first line cut short: nothing after it was ever written.
    if (end == std::string_view::npos) return out;
    auto first = journal.substr(0, end + 1);
    // The comparison covers the whole line with its newline. With the tag "b", a header naming "b"
    // is ofFile, while {"journalOf":"a"} fails here and becomes ofAnotherFile below.
    if (first == headerLine(fileTag)) {
        out.header = Contents::Header::ofFile;
    } else {
        try {
            auto value = json::parse(first.substr(0, end));
            if (value.is_object() && value.size() == 1 && value.contains(kFileKey) && value[kFileKey].is_string())
                out.header = Contents::Header::ofAnotherFile;
        } catch (const Error&) {
        }
    }
    // The journal's own first line is passed as the expected header, so entries are still read
    // when it names another file or doesn't parse.
    auto lines = journal_file::lines(journal, first);
    if (!lines) return out;
    for (auto line : *lines) {
        try {
            out.entries.push_back(json::decode<AnnotationJournalEntry>(line));
        } catch (const Error&) {
            // Counted rather than dropped silently, because the store's read() keeps a copy of the
            // journal aside when the count isn't zero.
            ++out.unreadableLines;
        }
    }
    return out;
}

// Tells whether the cache already shows the effect of one entry. Take a change A followed by its
// acceptance: if A is no longer queued, both are reflected and neither is applied again. If A is
// still queued, the change is reflected but the acceptance isn't, so applying the acceptance alone
// takes A out of the queue.
bool isReflectedIn(const std::vector<AnnotationJournalEntry>& entries, std::size_t index,
                   const BookAnnotationCache& cache) {
    const auto& entry = entries[index];
    const bool queued = std::find(cache.pending.begin(), cache.pending.end(), entry.op) != cache.pending.end();
    // An answer's lasting effect is that its operation has left the queue.
    if (entry.kind != AnnotationJournalEntry::Kind::change) return !queued;
    if (queued) return true;
    // Sent since: its answer follows in the journal.
    for (auto i = index + 1; i < entries.size(); ++i)
        if (entries[i].kind != AnnotationJournalEntry::Kind::change && entries[i].op == entry.op) return true;
    // A position is queued once per device: a later one took its place.
    if (entry.op.kind() == PendingAnnotationOp::Case::putPosition && entry.position && cache.positionState)
        for (const auto& p : cache.positionState->devices)
            if (p.deviceId == entry.position->deviceId) return !(p.updatedAt < entry.position->updatedAt);
    // With no trace of the change, it counts as missing, and read() applies it.
    return false;
}

} // namespace annotation_journal

} // namespace tomelet
