// Our model-hub client: snapshots of a model repository restricted to file
// patterns, fetched with a few parallel downloads into the hub's cache layout
// (models--<namespace>--<name>/{blobs,snapshots/<commit>,refs/<revision>}),
// or read from that cache alone.
#pragma once

#include "platform/core/environment.h"
#include "platform/core/error.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tomelet::http {
class HttpClient;
}

namespace tomelet::embed {

namespace fs = std::filesystem;

// How far a snapshot download has come: here, files of the snapshot.
struct DownloadProgress {
    std::int64_t totalUnitCount = 0;
    std::int64_t completedUnitCount = 0;
    double fractionCompleted() const {
        return totalUnitCount <= 0 ? 0.0
                                   : static_cast<double>(completedUnitCount) / static_cast<double>(totalUnitCount);
    }
};
using ProgressHandler = std::function<void(const DownloadProgress&)>;

struct RepositoryID {
    std::string nameSpace;
    std::string name;
    std::string identifier() const { return nameSpace + "/" + name; }
};

// Split at the first "/" into two non-empty parts; throws RuntimeError
// "Invalid Hugging Face repository ID: '…'. Expected format 'namespace/name'."
RepositoryID parseRepositoryID(const std::string& identifier);

// A failure of the hub itself (a refused request, a snapshot missing from the
// cache in cache-only mode, an unusable listing). Transport failures are the
// HTTP layer's own errors and pass through unchanged.
class HubError : public Error {
public:
    static constexpr const char* kDomain = "tomelet_mlx_embed.HubError";
    explicit HubError(std::string message, std::int64_t status = 0);
    std::shared_ptr<const Error> clone() const override;
    [[noreturn]] void rethrow() const override;
};

struct HubClientOptions {
    fs::path cacheDirectory;
    std::string endpoint = "https://huggingface.co";
    // Never use the network (the hub's own offline switch).
    bool offline = false;
    double timeoutSeconds = 60;
    // Files come in ranges of this many bytes, each added to the file's
    // partial download as it arrives, so an interrupted run loses at most
    // one range and the next goes on from there.
    std::uint64_t downloadRangeBytes = 16ull << 20;
};

// HF_HUB_CACHE, else HF_HOME/hub, else ~/.cache/huggingface/hub (a leading
// tilde expanded); HF_ENDPOINT; HF_HUB_OFFLINE.
HubClientOptions hubClientOptions(const Environment& env);

struct SnapshotRequest {
    RepositoryID repository;
    std::string revision = "main";
    std::vector<std::string> patterns;  // shell patterns over the file paths
    int maxConcurrentDownloads = 8;
    bool cacheOnly = false;
};

// The hub's description of a repository at a revision, as far as a snapshot
// uses it: the commit the revision is pinned to (the reported one when it is
// a safe folder name without white space or control characters, else the
// revision itself), every listed file whose name is a safe relative path
// without a line break, in listing order, and the sizes the hub gives, which
// bound each file's download. Throws HubError when nothing is listed or the
// commit can't name a cache folder.
struct HubListing {
    std::string commit;
    std::vector<std::string> files;
    std::map<std::string, std::uint64_t> sizes;
};
HubListing parseHubListing(std::string_view body, const std::string& revision, const std::string& repository);

// Thread-safe; blocks while downloading. Progress is reported on the calling
// thread, one report after each finished file.
class HubClient {
public:
    explicit HubClient(HubClientOptions options);
    HubClient(HubClientOptions options, http::HttpClient& http);

    // The snapshot folder, holding every matching file of the repository at
    // the revision (pinned to the commit the hub reports).
    fs::path snapshot(const SnapshotRequest& request, const ProgressHandler& progress = {});

    const HubClientOptions& options() const { return options_; }

private:
    fs::path cachedSnapshot(const SnapshotRequest& request, const fs::path& repositoryFolder) const;

    HubClientOptions options_;
    http::HttpClient& http_;
};

} // namespace tomelet::embed
