/*
 * Thins a stream of progress reports into a few lines. The tool's thread posts each report to the
 * main actor, where the reporter compares its stage key and time with the last written line.
 * awaitPostedReports queues a marker behind those reports and blocks until it has run.
 */
#include "agent/regeneration/progress_reporter.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <future>

namespace tomelet::TomeletAgentCLI {

// "Page 3 of 120" and "Page 4 of 120" lose their digits and give equal keys, so they count as one
// stage.
std::string regenerationStageKey(std::string_view message) {
    const icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(message.data(), static_cast<std::int32_t>(message.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    icu::UnicodeString key;
    if (U_FAILURE(status) || !characters) {
        // Without the break data, judge each code point on its own.
        for (std::int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
            const UChar32 c = text.char32At(i);
            if (u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) == U_NT_NONE) key.append(c);
        }
    } else {
        characters->setText(text);
        std::int32_t start = characters->first();
        for (std::int32_t end = characters->next(); end != icu::BreakIterator::DONE;
             start = end, end = characters->next()) {
            if (u_getIntPropertyValue(text.char32At(start), UCHAR_NUMERIC_TYPE) == U_NT_NONE)
                key.append(text, start, end - start);
        }
    }
    std::string result;
    key.toUTF8String(result);
    return result;
}

RegenerationProgressReporter::RegenerationProgressReporter(std::string prefix, Clock& clock, Sink sink)
    : prefix_(std::move(prefix)), clock_(clock), sink_(std::move(sink)) {}

void RegenerationProgressReporter::report(std::int64_t completed, std::int64_t total, const std::string& message) {
    try {
        std::string stage = regenerationStageKey(message);
        const TimePoint now = clock_.now();
        // For one stage reported at 0, 3 and 5 seconds, the lines at 0 and 5 are written. A
        // dropped report leaves lastWrite_ alone, so frequent reports can't postpone the next
        // line.
        if (stage == lastStage_ && lastWrite_ && now - *lastWrite_ < kRepeatInterval) return;
        lastStage_ = std::move(stage);
        lastWrite_ = now;
        sink_(prefix_ + " " + std::to_string(completed) + "/" + std::to_string(total) + " " + message);
    } catch (...) {
        // A progress line is never worth a failed book.
    }
}

void MainActorRegenerationProgress::report(std::int64_t completed, std::int64_t total, const std::string& message) {
    // The lambda owns its copies, so a queued report does not depend on this object.
    mainActor_.post([reporter = reporter_, completed, total, message] { reporter->report(completed, total, message); });
}

void awaitPostedReports(MainActor& mainActor) {
    // Waiting here would block the very thread that has to run the marker.
    if (mainActor.isCurrentThread()) return;
    // Shared, because set_value may still be returning when the waiter wakes and leaves.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    mainActor.post([done] { done->set_value(); });
    finished.wait();
}

} // namespace tomelet::TomeletAgentCLI
