/*
 * Passes each fuzz input to fuzz::decodeRecords for library types ranging from collections and
 * reading history to search responses.
 */
#include "json_records.h"
#include "model/library_records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tomelet;
    fuzz::decodeRecords<LibraryCollection, SeriesRecord, ReadingStatusResponse, ReadingHistoryRecord,
                        LibraryTextSearchResponse, QueryEmbeddingSettings>(data, size);
    return 0;
}
