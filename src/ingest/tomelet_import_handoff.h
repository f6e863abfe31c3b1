// TomeletImportHandoff: one job the agent command line hands to the running
// window app through the inbox folder: which job, which staged PDF, and when.
#pragma once

#include "ingest/whole_second_date.h"
#include "model/json_codec.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tomelet {

struct TomeletImportHandoff {
    // The job's UUID, upper-case; also names the staged file's job folder.
    std::string jobId;
    // The staged PDF inside that job's folder; written as a file URL.
    std::filesystem::path fileURL;
    WholeSecondDate submittedAt{};

    friend bool operator==(const TomeletImportHandoff&, const TomeletImportHandoff&) = default;

    // Strict: all three keys, a UUID, a file URL, a whole-second date.
    static TomeletImportHandoff fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

// The file form: one line, keys sorted, "/" unescaped.
std::string encodeHandoffFile(const TomeletImportHandoff& handoff);
// Nothing for bytes that aren't a hand-off. Never throws.
std::optional<TomeletImportHandoff> decodeHandoffFile(std::string_view bytes) noexcept;

} // namespace tomelet
