// BookReadingSummary: how far the user has read one book, as the shelf shows
// it, built from the book's reading record on the backend and the position
// stored on this computer, whichever is newer.
#pragma once

#include "model/book.h"
#include "offline/reading_position_store.h"
#include "platform/core/iso8601.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace tomelet {

struct BookReadingSummary {
    enum class State { unread, reading, finished };

    State state = State::unread;
    std::optional<std::int64_t> pageNumber{};  // only while reading
    std::int64_t percent = 0;                  // 0 to 100
    std::optional<SystemTime> lastReadAt{};

    // Nothing known: unread, no page, 0 percent, no date.
    static const BookReadingSummary& empty() {
        static const BookReadingSummary summary{};
        return summary;
    }

    // The summary of `book` given its position stored on this computer:
    //  - the backend's page and last-read time count only together; a stored
    //    position strictly newer than them replaces both;
    //  - "finished" is 100 % without a page; "unread" holds unless the book
    //    was read again after it was marked;
    //  - otherwise reading at the page clamped to 1...page count (a count
    //    below 1 counts as 1), `page * 100 / count` rounded down, computed in
    //    integers so 29 of 50 is 58, not the 57 a floating-point product
    //    gives. Still `reading` at 100 %.
    static BookReadingSummary make(const Book& book, const std::optional<StoredReadingPosition>& storedPosition);

    friend bool operator==(const BookReadingSummary&, const BookReadingSummary&) = default;
};

// A reading-record time: ISO 8601 with or without fractional seconds and with
// a zone; anything else counts as absent.
std::optional<SystemTime> readingRecordTime(const std::optional<std::string>& text);

} // namespace tomelet
