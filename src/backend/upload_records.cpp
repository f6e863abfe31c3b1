/*
 * Decodes the backend's upload replies into plain records, and writes a single target back to
 * JSON. The session decoders lean on DirectUploadTarget's own fromJSON for each nested target,
 * whether a session holds one or a map of them.
 */
#include "backend/upload_records.h"

namespace tomelet {

DirectUploadTarget DirectUploadTarget::fromJSON(const json::Reader& r) {
    DirectUploadTarget v;
    v.url = r.required<std::string>("url");
    v.method = r.required<std::string>("method");
    v.headers = r.required<std::map<std::string, std::string>>("headers");
    return v;
}

json::Json DirectUploadTarget::toJSON() const {
    // Uses the same three keys as fromJSON, so a written target can be read back; change both
    // together.
    return json::ObjectWriter().set("url", url).set("method", method).set("headers", headers).result();
}

SourceUploadSession SourceUploadSession::fromJSON(const json::Reader& r) {
    // Braces fill the fields in declaration order, here and in the decoders below, so reordering a
    // struct's fields means reordering these values.
    return {r.required<std::string>("uploadId"), r.required<DirectUploadTarget>("target")};
}

PageUploadSession PageUploadSession::fromJSON(const json::Reader& r) {
    return {r.required<std::string>("uploadId"), r.required<std::map<std::string, DirectUploadTarget>>("targets")};
}

PageManifestUploadSession PageManifestUploadSession::fromJSON(const json::Reader& r) {
    return {r.required<std::string>("uploadId"), r.required<DirectUploadTarget>("target")};
}

FigureUploadSession FigureUploadSession::fromJSON(const json::Reader& r) {
    return {r.required<std::string>("uploadId"), r.required<std::map<std::string, DirectUploadTarget>>("targets")};
}

DoclingUploadSession DoclingUploadSession::fromJSON(const json::Reader& r) {
    // The hash may be absent from the reply, and callers must then handle an empty optional.
    return {r.required<std::string>("uploadId"), r.optional<std::string>("expectedDocumentSha256"),
            r.required<std::map<std::string, DirectUploadTarget>>("targets")};
}

FigureUploadCommit FigureUploadCommit::fromJSON(const json::Reader& r) {
    return {r.optional<std::vector<FigureImageReference>>("images")};
}

} // namespace tomelet
