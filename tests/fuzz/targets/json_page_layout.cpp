/*
 * Passes each fuzz input to fuzz::decodeRecords for the page-layout types: result, input, record
 * and failure.
 */
#include "json_records.h"
#include "model/page_layout_records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tomelet;
    fuzz::decodeRecords<DoclingPageLayout, DoclingPageLayoutInput, DoclingPageLayoutRecord,
                        DoclingPageLayoutFailure>(data, size);
    return 0;
}
