/*
 * Fetches model snapshots through the hub client in two ways. The two factories return the same
 * downloader class and differ only in its cacheOnly flag, which goes into each request.
 * prepareModel bypasses that class: it builds its own client and request and leaves cacheOnly at
 * the request's default.
 */
#include "embed-sidecar/model_preparation.h"

#include "embed-sidecar/model_directory.h"
#include "embed-sidecar/sidecar_program.h"

#include <cmath>

namespace tomelet::embed {

namespace {

// The runtime's downloader: one hub client, cache-only or not.
class HubDownloader : public ModelDownloader {
public:
    HubDownloader(HubClientOptions options, bool cacheOnly) : upstream_(std::move(options)), cacheOnly_(cacheOnly) {}

    fs::path download(const std::string& identifier, const std::optional<std::string>& revision,
                      const std::vector<std::string>& patterns, bool, const ProgressHandler& progress) override {
        SnapshotRequest request;
        request.repository = parseRepositoryID(identifier);
        // A caller that names no revision gets "main", the one prepareModel always asks for.
        request.revision = revision.value_or("main");
        request.patterns = patterns;
        request.maxConcurrentDownloads = 8;
        request.cacheOnly = cacheOnly_;
        return upstream_.snapshot(request, progress);
    }

private:
    HubClient upstream_;
    bool cacheOnly_;
};

} // namespace

void logDownloadProgress(const DownloadProgress& progress, int fd) {
    if (progress.totalUnitCount < 1) return;
    // Truncated, not rounded: a fraction of 0.999 prints 99%, so 100% appears only once the
    // fraction reaches 1.
    auto percent = static_cast<long long>(std::trunc(progress.fractionCompleted() * 100.0));
    writeText(fd, "[tomelet-mlx] download " + std::to_string(percent) + "%\n");
}

std::unique_ptr<ModelDownloader> makeLocalOnlyHubDownloader(const Environment& env) {
    return std::make_unique<HubDownloader>(hubClientOptions(env), true);
}

std::unique_ptr<ModelDownloader> makeHubBridge(const Environment& env) {
    return std::make_unique<HubDownloader>(hubClientOptions(env), false);
}

// Builds owned strings from the constant's string views, in the same order, because requests hold
// a vector of std::string.
std::vector<std::string> modelFilePatterns() { return {kModelFilePatterns.begin(), kModelFilePatterns.end()}; }

fs::path prepareModel(const std::string& modelID, const Environment& env, const ProgressHandler& progress) {
    HubClient client(hubClientOptions(env));
    SnapshotRequest request;
    request.repository = parseRepositoryID(modelID);
    request.revision = "main";
    request.patterns = modelFilePatterns();
    request.maxConcurrentDownloads = 8;
    return client.snapshot(request, progress);
}

} // namespace tomelet::embed
