/*
 * Decodes upsert and delete replies, checking that each is an object before reading its required
 * keys.
 */
#include "model/annotation_sync_api.h"

namespace tomelet {

IDAck IDAck::fromJSON(const json::Reader& r) {
    r.requireObject();
    return IDAck{r.required<std::string>("id")};
}

DeletedAck DeletedAck::fromJSON(const json::Reader& r) {
    r.requireObject();
    return DeletedAck{r.required<std::string>("id"), r.required<bool>("deleted")};
}

} // namespace tomelet
