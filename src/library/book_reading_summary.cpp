/*
 * Settles a book's shelf progress in two steps: the newer of two dated positions wins, then the
 * backend's explicit status may overrule it. The times compared in both steps go through one
 * parser, so an unreadable time counts as missing.
 */
#include "library/book_reading_summary.h"

#include <algorithm>

namespace tomelet {

std::optional<SystemTime> readingRecordTime(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    // Both forms need a date, a time and a zone; a bare date or a time
    // without zone is no time at all.
    if (text->size() <= 10 || ((*text)[10] != 'T' && (*text)[10] != 't')) return std::nullopt;
    return parseISO8601(*text);
}

BookReadingSummary BookReadingSummary::make(const Book& book, const std::optional<StoredReadingPosition>& storedPosition) {
    std::optional<std::int64_t> page;
    std::optional<SystemTime> date;
    if (book.reading) {
        page = book.reading->pageNumber;
        if (page) date = readingRecordTime(book.reading->lastReadAt);
    }
    // Without a usable backend time the stored position wins whatever its age; on equal times the
    // backend's page stays.
    if (storedPosition && (!date || storedPosition->updatedAt > *date)) {
        page = storedPosition->current.pageNumber;
        date = storedPosition->updatedAt;
    }

    if (book.reading && book.reading->status) {
        switch (*book.reading->status) {
        case BookReadingRecord::Status::finished:
            return BookReadingSummary{State::finished, std::nullopt, 100, date};
        case BookReadingRecord::Status::unread: {
            auto statusTime = readingRecordTime(book.reading->statusUpdatedAt);
            // An unread mark without a readable time stands, however recent the reading.
            bool readSinceMarked = date && statusTime && *date > *statusTime;
            if (!readSinceMarked) return BookReadingSummary{State::unread, std::nullopt, 0, date};
            break;
        }
        }
    }

    if (!page || !date) return empty();
    const std::int64_t count = std::max<std::int64_t>(book.pageCount, 1);
    // Page 70 of 50 becomes 50 and 100 percent; page 0 of 50 becomes 1 and 2 percent.
    const std::int64_t clamped = std::clamp<std::int64_t>(*page, 1, count);
    return BookReadingSummary{State::reading, clamped, clamped * 100 / count, date};
}

} // namespace tomelet
