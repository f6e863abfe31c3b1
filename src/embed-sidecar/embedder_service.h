// The production embedder: loads the XLM-RoBERTa encoder and its tokenizer
// once, then turns texts into unit-length first-token vectors under the
// embedding contract, with per-text token accounting.
#pragma once

#include "embed-sidecar/embedder.h"
#include "embed-sidecar/sidecar_settings.h"
#include "platform/core/environment.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace tomelet {
class Tokenizer;
class XLMRobertaModel;
} // namespace tomelet

namespace tomelet::embed {

// Shared by callers on any thread: `embed` calls run one at a time, each with
// the tokenizer and the model to itself.
class EmbedderService : public Embedder {
public:
    // Loads tokenizer.json, config.json and the weights of a model folder.
    EmbedderService(std::string modelID, EmbedderSettings settings, const std::filesystem::path& folder);
    ~EmbedderService() override;

    std::string modelID() const override { return modelID_; }
    EmbedOutput embed(const std::vector<std::string>& texts) override;

private:
    std::string modelID_;
    EmbedderSettings settings_;
    std::mutex mutex_;
    std::unique_ptr<Tokenizer> tokenizer_;
    std::unique_ptr<XLMRobertaModel> model_;
};

// Reads the settings, finds the local model folder or fetches the model from
// the hub (cache only under the offline lock or local-files-only), and loads
// it; throws when any of this fails.
std::unique_ptr<Embedder> makeEmbedderService(const std::string& modelID, const Environment& env);

} // namespace tomelet::embed
