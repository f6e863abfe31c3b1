/*
 * Turns an import hand-off into one-line JSON and back. Reading checks one field after another and
 * stops at the first bad one with a decoding error, which decodeHandoffFile, like any other
 * failure, turns into an empty result. Both directions put the job identifier in upper case.
 */
#include "ingest/tomelet_import_handoff.h"

#include "model/file_url.h"
#include "model/json_writer.h"
#include "platform/core/text.h"
#include "platform/core/uuid.h"

namespace tomelet {

TomeletImportHandoff TomeletImportHandoff::fromJSON(const json::Reader& r) {
    r.requireObject();
    TomeletImportHandoff h;
    auto idReader = r.member("jobId");
    h.jobId = idReader.read<std::string>();
    if (!isUUID(h.jobId)) idReader.fail(json::DecodingError::Kind::dataCorrupted, "not a UUID: \"" + h.jobId + "\"");
    // The defaulted operator== compares the identifier letter for letter, so without this the same
    // job written as "ab..." and as "AB..." would decode to unequal hand-offs.
    h.jobId = text::uppercased(h.jobId);
    auto urlReader = r.member("fileURL");
    auto urlText = urlReader.read<std::string>();
    auto path = pathFromFileURL(urlText);
    if (!path) urlReader.fail(json::DecodingError::Kind::dataCorrupted, "not a file URL: \"" + urlText + "\"");
    h.fileURL = *path;
    auto dateReader = r.member("submittedAt");
    auto dateText = dateReader.read<std::string>();
    auto date = parseWholeSecondDate(dateText);
    if (!date) dateReader.fail(json::DecodingError::Kind::dataCorrupted, "expected a whole-second date: " + dateText);
    h.submittedAt = *date;
    return h;
}

json::Json TomeletImportHandoff::toJSON() const {
    return json::ObjectWriter()
        .set("fileURL", fileURLString(fileURL))
        .set("jobId", text::uppercased(jobId))
        .set("submittedAt", wholeSecondDateText(submittedAt))
        .result();
}

std::string encodeHandoffFile(const TomeletImportHandoff& handoff) {
    return json::write(handoff.toJSON(), json::WriteOptions{.pretty = false, .escapeSlashes = false});
}

std::optional<TomeletImportHandoff> decodeHandoffFile(std::string_view bytes) noexcept {
    // An exception leaving a noexcept function ends the process, so the catch takes everything,
    // not only decoding errors.
    try {
        return json::decode<TomeletImportHandoff>(bytes);
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace tomelet
