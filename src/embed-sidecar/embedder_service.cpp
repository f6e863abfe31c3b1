#include "embed-sidecar/embedder_service.h"

#include "embed-sidecar/model_directory.h"
#include "embed-sidecar/runtime_error.h"
#include "embed-sidecar/sidecar_settings.h"

namespace tomelet::embed {

std::unique_ptr<Embedder> makeEmbedderService(const std::string&, const Environment& env) {
    // The settings and the local model folder are checked as the real loader
    // would, so their failures read the same in every build.
    readEmbedderSettings(env);
    resolveLocalModelDirectory(env);
    throw RuntimeError("the embedding encoder is not available in this build");
}

} // namespace tomelet::embed
