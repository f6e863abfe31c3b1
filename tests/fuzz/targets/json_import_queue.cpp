/*
 * Passes each fuzz input to fuzz::decodeRecords as an import queue item.
 */
#include "json_records.h"
#include "model/processing_queue_item.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tomelet::fuzz::decodeRecords<tomelet::ImportQueueItem>(data, size);
    return 0;
}
