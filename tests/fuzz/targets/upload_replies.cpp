#include "backend/upload_records.h"
#include "json_records.h"

// The backend's replies to upload requests: the sessions with their targets
// and the figure commit's image references.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tomelet;
    fuzz::decodeRecords<DirectUploadTarget, SourceUploadSession, PageUploadSession, PageManifestUploadSession,
                        FigureUploadSession, DoclingUploadSession, FigureUploadCommit>(data, size);
    return 0;
}
