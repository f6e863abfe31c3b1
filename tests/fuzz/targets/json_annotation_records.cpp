/*
 * Passes each fuzz input to fuzz::decodeRecords for the annotation types, from the whole snapshot
 * down to single bookmarks.
 */
#include "json_records.h"
#include "model/annotation_records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tomelet;
    fuzz::decodeRecords<AnnotationSnapshot, AnnotationChange, AnnotationSyncPage, AnnotationHighlight, AnnotationNote,
                        AnnotationBookmark>(data, size);
    return 0;
}
