// The records of signed uploads: the description of a local file sent in
// upload requests, the targets the backend hands out and its upload sessions.
#pragma once

#include "model/figure_records.h"
#include "model/json_codec.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tomelet {

struct FileUploadDigest {
    std::int64_t size = 0;  // at least 1
    std::string sha256;     // 64 lowercase hex digits
    std::string md5;        // standard base64 with padding
    friend bool operator==(const FileUploadDigest&, const FileUploadDigest&) = default;
};

// One place to send one file; the URL carries its own authorisation.
struct DirectUploadTarget {
    std::string url;
    std::string method;
    std::map<std::string, std::string> headers;
    static DirectUploadTarget fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

struct SourceUploadSession {
    std::string uploadId;
    DirectUploadTarget target;
    static SourceUploadSession fromJSON(const json::Reader& r);
};

// Targets keyed by the page number written in decimal.
struct PageUploadSession {
    std::string uploadId;
    std::map<std::string, DirectUploadTarget> targets;
    static PageUploadSession fromJSON(const json::Reader& r);
};

struct PageManifestUploadSession {
    std::string uploadId;
    DirectUploadTarget target;
    static PageManifestUploadSession fromJSON(const json::Reader& r);
};

// Targets keyed by figure identifier.
struct FigureUploadSession {
    std::string uploadId;
    std::map<std::string, DirectUploadTarget> targets;
    static FigureUploadSession fromJSON(const json::Reader& r);
};

// Targets keyed by artefact name.
struct DoclingUploadSession {
    std::string uploadId;
    std::optional<std::string> expectedDocumentSha256;
    std::map<std::string, DirectUploadTarget> targets;
    static DoclingUploadSession fromJSON(const json::Reader& r);
};

struct FigureUploadCommit {
    std::optional<std::vector<FigureImageReference>> images;
    static FigureUploadCommit fromJSON(const json::Reader& r);
};

} // namespace tomelet
