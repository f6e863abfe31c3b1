#include "embed-sidecar/model_preparation.h"

#include "embed-sidecar/runtime_error.h"
#include "embed-sidecar/sidecar_program.h"

#include <cmath>

namespace tomelet::embed {

RepositoryID parseRepositoryID(const std::string& identifier) {
    auto slash = identifier.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == identifier.size()) {
        throw RuntimeError("Invalid Hugging Face repository ID: '" + identifier +
                           "'. Expected format 'namespace/name'.");
    }
    return {identifier.substr(0, slash), identifier.substr(slash + 1)};
}

void logDownloadProgress(const DownloadProgress& progress, int fd) {
    if (progress.totalUnitCount < 1) return;
    auto percent = static_cast<long long>(std::trunc(progress.fractionCompleted() * 100.0));
    writeText(fd, "[tomelet-mlx] download " + std::to_string(percent) + "%\n");
}

std::unique_ptr<ModelDownloader> makeLocalOnlyHubDownloader(const Environment&) {
    throw RuntimeError("the model hub client is not available in this build");
}

std::unique_ptr<ModelDownloader> makeHubBridge(const Environment&) {
    throw RuntimeError("the model hub client is not available in this build");
}

fs::path prepareModel(const std::string& modelID, const Environment&, const ProgressHandler&) {
    parseRepositoryID(modelID);
    throw RuntimeError("the model hub client is not available in this build");
}

} // namespace tomelet::embed
