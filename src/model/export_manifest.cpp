/*
 * Names the export formats, converts the two manifest records to and from camel-case JSON and
 * removes a generation run's folder. Every manifest field is required when read, and only the
 * pipeline may be null.
 */
#include "model/export_manifest.h"

#include "platform/core/files.h"

namespace tomelet {

// Anything but markdown counts as HTML, so a new format needs a case here, in fileExtension and in
// the EnumRaw table.
std::string label(BookExportFormat format) {
    return format == BookExportFormat::markdown ? "Markdown" : "HTML";
}

std::string fileExtension(BookExportFormat format) {
    return format == BookExportFormat::markdown ? "md" : "html";
}

BookExportManifest BookExportManifest::fromJSON(const json::Reader& r) {
    BookExportManifest v;
    v.bookId = r.required<std::string>("bookId");
    v.format = r.required<BookExportFormat>("format");
    v.sha256 = r.required<std::string>("sha256");
    v.sourceDocumentSha256 = r.required<std::string>("sourceDocumentSha256");
    v.contentType = r.required<std::string>("contentType");
    v.size = r.required<std::int64_t>("size");
    // Unlike the other fields, a null pipeline is a value (the JSON null).
    if (auto pipeline = r.optionalMember("pipeline")) {
        v.pipeline = pipeline->read<JSONValue>();
    } else if (!r.json().contains("pipeline")) {
        // optionalMember gives none for a null as well as for a missing key, so contains tells
        // them apart. With "pipeline": null the field keeps its default value; only a missing key
        // gets here.
        r.member("pipeline"); // reports the missing key
    }
    v.createdAt = r.required<std::string>("createdAt");
    v.updatedAt = r.required<std::string>("updatedAt");
    return v;
}

// fromJSON requires all nine of these keys.
json::Json BookExportManifest::toJSON() const {
    return json::ObjectWriter()
        .set("bookId", bookId)
        .set("format", format)
        .set("sha256", sha256)
        .set("sourceDocumentSha256", sourceDocumentSha256)
        .set("contentType", contentType)
        .set("size", size)
        .set("pipeline", pipeline)
        .set("createdAt", createdAt)
        .set("updatedAt", updatedAt)
        .result();
}

// The format is plain text here, not a BookExportFormat, so any name is accepted.
BookDocumentManifest BookDocumentManifest::fromJSON(const json::Reader& r) {
    BookDocumentManifest v;
    v.bookId = r.required<std::string>("bookId");
    v.format = r.required<std::string>("format");
    v.schemaName = r.required<std::string>("schemaName");
    v.schemaVersion = r.required<std::string>("schemaVersion");
    v.source = r.required<std::string>("source");
    v.documentSha256 = r.required<std::string>("documentSha256");
    v.createdAt = r.required<std::string>("createdAt");
    v.updatedAt = r.required<std::string>("updatedAt");
    return v;
}

json::Json BookDocumentManifest::toJSON() const {
    return json::ObjectWriter()
        .set("bookId", bookId)
        .set("format", format)
        .set("schemaName", schemaName)
        .set("schemaVersion", schemaVersion)
        .set("source", source)
        .set("documentSha256", documentSha256)
        .set("createdAt", createdAt)
        .set("updatedAt", updatedAt)
        .result();
}

// The artifacts list is left as it is, so paths in it that lie inside the folder no longer lead to
// files. Move or upload the files before calling this.
void LocalBookExportBundle::removeTemporaryDirectory() const noexcept { files::removeQuietly(temporaryDirectory); }

} // namespace tomelet
