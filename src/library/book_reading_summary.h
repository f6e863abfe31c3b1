// BookReadingSummary: how far the user has read one book, as the shelf shows
// it. The rule that builds it from a book and its stored reading position
// comes with the shelf's reading state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tomelet {

struct BookReadingSummary {
    enum class State { unread, reading, finished };

    State state = State::unread;
    std::optional<std::int64_t> pageNumber{};  // only while reading
    std::int64_t percent = 0;                  // 0 to 100
    std::optional<std::string> lastReadAt{};

    // Nothing known: unread, no page, 0 percent, no date.
    static const BookReadingSummary& empty() {
        static const BookReadingSummary summary{};
        return summary;
    }
    friend bool operator==(const BookReadingSummary&, const BookReadingSummary&) = default;
};

} // namespace tomelet
