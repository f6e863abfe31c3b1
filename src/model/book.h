// A book of the user's library as the backend service returns it, with its
// details, reading record, layout enumerations and the sample-book record.
#pragma once

#include "model/json_codec.h"
#include "model/json_value.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tomelet {

// The raw JSON texts live in the EnumRaw tables further down, so a new enumerator needs an entry
// there and a branch in label().
enum class BookBindingDirection { left, right };
enum class BookPrimaryWritingMode { horizontal, vertical };

// The localised labels ("左綴じ", "右綴じ", "横書き", "縦書き").
std::string label(BookBindingDirection direction);
std::string label(BookPrimaryWritingMode mode);

// Reading progress of one book. Every field may be absent, so a default-constructed record is
// valid and says nothing.
struct BookReadingRecord {
    enum class Status { finished, unread };

    std::optional<std::int64_t> pageNumber;
    std::optional<std::string> lastReadAt;
    // An absent status is a third state beside finished and unread, so test for presence before
    // comparing.
    std::optional<Status> status;
    std::optional<std::string> statusUpdatedAt;

    friend bool operator==(const BookReadingRecord&, const BookReadingRecord&) = default;
    static BookReadingRecord fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

struct BookDetails {
    std::optional<std::string> publisher;
    std::optional<std::string> publishedDate;
    std::optional<std::string> isbn;
    std::optional<std::string> description;
    std::vector<std::string> subjects;
    std::optional<BookBindingDirection> bindingDirection;
    std::optional<BookPrimaryWritingMode> primaryWritingMode;
    // fromJSON requires this key, so the default serves only records built in code.
    bool manuallyVerified = false;
    // Free-form JSON values that pass through reading and writing uninterpreted.
    std::map<std::string, JSONValue> fieldProvenance;
    std::string createdAt;
    std::string updatedAt;

    friend bool operator==(const BookDetails&, const BookDetails&) = default;
    static BookDetails fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

struct Book {
    std::string id;
    std::string title;
    std::vector<std::string> authors;
    std::string language;
    std::int64_t pageCount = 0;
    // Plain text, not an enumeration, so a value this code doesn't know survives reading and
    // writing.
    std::string status;
    // Without details bindsOnRight() is false, whatever else is set.
    std::optional<BookDetails> details;
    std::optional<std::string> seriesId;
    std::optional<std::string> seriesTitle;
    std::optional<std::int64_t> seriesVolume;
    std::optional<BookReadingRecord> reading;
    std::map<std::string, JSONValue> metadata;
    std::string createdAt;
    std::string updatedAt;
    std::optional<std::string> readerUrl;
    std::optional<std::string> epubUrl;
    std::optional<std::string> manifestUrl;
    std::optional<std::string> coverUrl;

    // True when the pages run from right to left: the explicit binding when
    // set, else a vertical writing mode.
    bool bindsOnRight() const;

    // Compares every member, time texts and URLs included, so the same id with another coverUrl is
    // a different book.
    friend bool operator==(const Book&, const Book&) = default;
    // Leaves out authors, details, reading and the URLs, among others: books that differ only
    // there collide and must be told apart by ==.
    std::size_t hash() const;
    static Book fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

// The reply of creating a book.
struct CreatedBook {
    std::string id;

    friend bool operator==(const CreatedBook&, const CreatedBook&) = default;
    static CreatedBook fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

// A sample book the service offers a new user; identity is `key`.
struct LibrarySample {
    std::string key;
    std::string language;
    std::string title;
    std::vector<std::string> authors;
    std::string status;
    std::optional<std::string> bookId;

    // Wider than identity: two samples with one key but different status are unequal, so compare
    // key to ask whether they are the same sample.
    friend bool operator==(const LibrarySample&, const LibrarySample&) = default;
    static LibrarySample fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

namespace json {
// A specialisation must be visible before code reads or writes its enumeration as JSON, so these
// tables belong beside the types. Changing a string breaks the reading of data already written
// with it.
template <>
struct EnumRaw<BookBindingDirection> {
    static constexpr std::array values{std::pair{BookBindingDirection::left, "left"},
                                       std::pair{BookBindingDirection::right, "right"}};
};
template <>
struct EnumRaw<BookPrimaryWritingMode> {
    static constexpr std::array values{std::pair{BookPrimaryWritingMode::horizontal, "horizontal"},
                                       std::pair{BookPrimaryWritingMode::vertical, "vertical"}};
};
// Status is nested in BookReadingRecord, so this table has to follow the complete struct.
template <>
struct EnumRaw<BookReadingRecord::Status> {
    static constexpr std::array values{std::pair{BookReadingRecord::Status::finished, "finished"},
                                       std::pair{BookReadingRecord::Status::unread, "unread"}};
};
} // namespace json

} // namespace tomelet

// Lets Book be a key in the unordered standard containers, where == settles collisions.
template <>
struct std::hash<tomelet::Book> {
    std::size_t operator()(const tomelet::Book& b) const noexcept { return b.hash(); }
};
