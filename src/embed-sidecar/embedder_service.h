// The production embedder: loads the encoder once and turns texts into
// unit-length vectors under the embedding contract.
#pragma once

#include "embed-sidecar/embedder.h"
#include "platform/core/environment.h"

#include <memory>
#include <string>

namespace tomelet::embed {

// Reads the settings, finds or fetches the model and loads it; throws when
// any of this fails.
std::unique_ptr<Embedder> makeEmbedderService(const std::string& modelID, const Environment& env);

} // namespace tomelet::embed
