/*
 * Passes each fuzz input to fuzz::decodeRecords for the figure types, image references and upserts
 * included.
 */
#include "json_records.h"
#include "model/figure_records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tomelet;
    fuzz::decodeRecords<BookFigureRecord, BookFigureTable, FigureImageReference, BookFigureUpsert>(data, size);
    return 0;
}
