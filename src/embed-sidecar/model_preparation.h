// Fetching the model snapshot from the model hub: repository identifiers, the
// downloaders the encoder loads through, `prepare`, and its progress lines.
#pragma once

#include "platform/core/environment.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tomelet::embed {

namespace fs = std::filesystem;

// How far a snapshot download has come, in units of the hub client's choice.
struct DownloadProgress {
    std::int64_t totalUnitCount = 0;
    std::int64_t completedUnitCount = 0;
    double fractionCompleted() const {
        return totalUnitCount <= 0 ? 0.0 : static_cast<double>(completedUnitCount) / static_cast<double>(totalUnitCount);
    }
};
using ProgressHandler = std::function<void(const DownloadProgress&)>;

struct RepositoryID {
    std::string nameSpace;
    std::string name;
};

// Split at the first "/" into two non-empty parts; throws RuntimeError
// "Invalid Hugging Face repository ID: '…'. Expected format 'namespace/name'."
RepositoryID parseRepositoryID(const std::string& identifier);

// "[tomelet-mlx] download N%" on `fd` for a report with a total; nothing
// for a total below 1.
void logDownloadProgress(const DownloadProgress& progress, int fd = 2);

// What the encoder loads a model through: a snapshot folder holding the
// files of the repository at the revision that match the patterns.
class ModelDownloader {
public:
    virtual ~ModelDownloader() = default;
    // `useLatest` is accepted and ignored.
    virtual fs::path download(const std::string& identifier, const std::optional<std::string>& revision,
                              const std::vector<std::string>& patterns, bool useLatest,
                              const ProgressHandler& progress) = 0;
};

// Reads snapshots from the local hub cache only (offline lock, local files only).
std::unique_ptr<ModelDownloader> makeLocalOnlyHubDownloader(const Environment& env);
// May download what the cache lacks.
std::unique_ptr<ModelDownloader> makeHubBridge(const Environment& env);

// `prepare`: the snapshot of the model at "main" with the model file
// patterns, network allowed, whatever the offline settings say.
fs::path prepareModel(const std::string& modelID, const Environment& env, const ProgressHandler& progress);

} // namespace tomelet::embed
