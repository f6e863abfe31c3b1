// The records of the library-level backend calls: collections, series,
// reading status and history, the library-wide text search and the
// account's query-embedding setting.
#pragma once

#include "model/book.h"
#include "model/json_codec.h"
#include "model/record_hash.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tomelet {

// One collection of the user's books; equal and hashed over all fields.
struct LibraryCollection {
    std::string id;
    std::string title;
    std::vector<std::string> bookIds;
    std::string createdAt;
    std::string updatedAt;

    friend bool operator==(const LibraryCollection&, const LibraryCollection&) = default;
    std::size_t hash() const { return hashValues(id, title, bookIds, createdAt, updatedAt); }
    static LibraryCollection fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

// A series of books as the service returns it after creating or renaming it.
struct SeriesRecord {
    std::string id;
    std::string title;
    std::int64_t bookCount = 0;
    std::string createdAt;
    std::string updatedAt;

    friend bool operator==(const SeriesRecord&, const SeriesRecord&) = default;
    static SeriesRecord fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

// The reply to a reading-status change; any status other than the two
// known ones fails decoding.
struct ReadingStatusResponse {
    std::string bookId;
    std::optional<BookReadingRecord::Status> status;
    std::optional<std::string> statusUpdatedAt;

    friend bool operator==(const ReadingStatusResponse&, const ReadingStatusResponse&) = default;
    static ReadingStatusResponse fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

// One stored page dwell of a book.
struct ReadingHistoryRecord {
    std::int64_t pageNumber = 0;
    std::optional<std::string> sessionId;
    std::string startedAt;
    std::int64_t durationMilliseconds = 0;

    friend bool operator==(const ReadingHistoryRecord&, const ReadingHistoryRecord&) = default;
    static ReadingHistoryRecord fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

// The reply of the library-wide search (read only).
struct LibraryTextSearchResponse {
    enum class Mode { hybrid, lexical };
    // The service's word on embedding the query ("not_registered",
    // "key_rejected", "provider_error", …), carried as received.
    struct QueryEmbedding {
        std::string status;
        friend bool operator==(const QueryEmbedding&, const QueryEmbedding&) = default;
        static QueryEmbedding fromJSON(const json::Reader& r);
    };
    struct Hit {
        std::string bookId;
        std::string title;
        std::int64_t pageNumber = 0;
        std::string text;
        double score = 0;
        friend bool operator==(const Hit&, const Hit&) = default;
        static Hit fromJSON(const json::Reader& r);
    };

    Mode mode = Mode::lexical;
    QueryEmbedding queryEmbedding;
    std::vector<Hit> hits;

    friend bool operator==(const LibraryTextSearchResponse&, const LibraryTextSearchResponse&) = default;
    static LibraryTextSearchResponse fromJSON(const json::Reader& r);
};

// The outside provider that embeds semantic-search queries.
enum class QueryEmbeddingProvider { deepinfra, huggingface };

// The account's query-embedding setting as the service reports it.
struct QueryEmbeddingSettings {
    bool available = false;
    bool configured = false;
    std::optional<QueryEmbeddingProvider> provider;
    std::string model;
    std::int64_t dimension = 0;
    std::optional<std::string> validatedAt;

    friend bool operator==(const QueryEmbeddingSettings&, const QueryEmbeddingSettings&) = default;
    static QueryEmbeddingSettings fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

namespace json {
template <>
struct EnumRaw<LibraryTextSearchResponse::Mode> {
    static constexpr std::array values{std::pair{LibraryTextSearchResponse::Mode::hybrid, "hybrid"},
                                       std::pair{LibraryTextSearchResponse::Mode::lexical, "lexical"}};
};
template <>
struct EnumRaw<QueryEmbeddingProvider> {
    static constexpr std::array values{std::pair{QueryEmbeddingProvider::deepinfra, "deepinfra"},
                                       std::pair{QueryEmbeddingProvider::huggingface, "huggingface"}};
};
} // namespace json

} // namespace tomelet

template <>
struct std::hash<tomelet::LibraryCollection> {
    std::size_t operator()(const tomelet::LibraryCollection& v) const noexcept { return v.hash(); }
};
