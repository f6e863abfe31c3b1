/*
 * Passes each fuzz input to fuzz::decodeRecords for the book and document manifests.
 */
#include "json_records.h"
#include "model/export_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tomelet;
    fuzz::decodeRecords<BookExportManifest, BookDocumentManifest>(data, size);
    return 0;
}
