// Fetching the model snapshot from the model hub: the downloaders the encoder
// loads through, `prepare`, and its progress lines.
#pragma once

#include "embed-sidecar/hub_client.h"
#include "platform/core/environment.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tomelet::embed {

namespace fs = std::filesystem;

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

// The file patterns of a model snapshot, as a list.
std::vector<std::string> modelFilePatterns();

// `prepare`: the snapshot of the model at "main" with the model file
// patterns, network allowed, whatever the offline settings say.
fs::path prepareModel(const std::string& modelID, const Environment& env, const ProgressHandler& progress);

} // namespace tomelet::embed
