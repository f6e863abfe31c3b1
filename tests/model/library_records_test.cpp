/*
 * Pins how the library's search, reading, series, collection and settings records pass between
 * JSON and C++ values. The tests feed literal JSON text or built values through json::decode and
 * json::encode, then compare fields, whole records or the written text. Where a required key is
 * missing or an enumeration text is unknown, they expect a DecodingError instead of a default.
 */
#include "model/library_records.h"

#include <gtest/gtest.h>

namespace tomelet {
namespace {

TEST(LibraryRecordsTest, SearchRepliesDecodeOnlyWithAKnownModeAndCompleteHits) {
    auto lexical = json::decode<LibraryTextSearchResponse>(
        std::string_view(R"({"mode":"lexical","queryEmbedding":{"status":"not_registered"},"hits":[]})"));
    EXPECT_EQ(lexical.mode, LibraryTextSearchResponse::Mode::lexical);
    EXPECT_EQ(lexical.queryEmbedding.status, "not_registered");
    EXPECT_TRUE(lexical.hits.empty());

    // The three replies fail for different reasons: an unknown mode, a hit without all its keys,
    // and no queryEmbedding.
    for (const char* bad : {
             R"({"mode":"semantic","queryEmbedding":{"status":"ok"},"hits":[]})",
             R"({"mode":"hybrid","queryEmbedding":{"status":"ok"},"hits":[{"bookId":"b","title":"t","pageNumber":1,"text":"x"}]})",
             R"({"mode":"hybrid","hits":[]})",
         })
        EXPECT_THROW(json::decode<LibraryTextSearchResponse>(std::string_view(bad)), json::DecodingError) << bad;
}

TEST(LibraryRecordsTest, ReadingStatusAndHistoryOptionals) {
    auto bare = json::decode<ReadingStatusResponse>(std::string_view(R"({"bookId":"b"})"));
    EXPECT_FALSE(bare.status);
    EXPECT_FALSE(bare.statusUpdatedAt);
    // An absent optional is written as no key at all, not as null, so the text comes back
    // unchanged.
    EXPECT_EQ(json::encode(bare).dump(), R"({"bookId":"b"})");
    EXPECT_THROW(json::decode<ReadingStatusResponse>(std::string_view(R"({"bookId":"b","status":"reading"})")),
                 json::DecodingError);

    // A null sessionId reads as nullopt, and the unknown key x is ignored.
    auto record = json::decode<ReadingHistoryRecord>(
        std::string_view(R"({"pageNumber":3,"sessionId":null,"startedAt":"s","durationMilliseconds":1500,"x":1})"));
    EXPECT_EQ(record, (ReadingHistoryRecord{3, std::nullopt, "s", 1500}));
    // durationMilliseconds is missing here and has no default.
    EXPECT_THROW(json::decode<ReadingHistoryRecord>(std::string_view(R"({"pageNumber":3,"startedAt":"s"})")),
                 json::DecodingError);
}

TEST(LibraryRecordsTest, SeriesCollectionsAndSettingsRoundTrip) {
    SeriesRecord series{"s", "全集", 2, "c", "u"};
    EXPECT_EQ(json::decode<SeriesRecord>(json::encode(series)), series);
    // The integer that sits between title and createdAt is required too.
    EXPECT_THROW(json::decode<SeriesRecord>(std::string_view(R"({"id":"s","title":"t","createdAt":"c","updatedAt":"u"})")),
                 json::DecodingError);
    LibraryCollection collection{"c", "棚", {"b1", "b2"}, "c", "u"};
    EXPECT_EQ(json::decode<LibraryCollection>(json::encode(collection)), collection);
    // Hashing one value twice shows only that std::hash works for the type and is repeatable, not
    // that different collections hash apart.
    EXPECT_EQ(std::hash<LibraryCollection>{}(collection), std::hash<LibraryCollection>{}(collection));
    QueryEmbeddingSettings settings{true, true, QueryEmbeddingProvider::deepinfra, "BAAI/bge-m3", 1024, std::nullopt};
    EXPECT_EQ(json::encode(settings)["provider"], "deepinfra");
    EXPECT_EQ(json::decode<QueryEmbeddingSettings>(json::encode(settings)), settings);
}

} // namespace
} // namespace tomelet
