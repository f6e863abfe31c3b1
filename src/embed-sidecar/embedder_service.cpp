/*
 * Takes texts to vectors: each text is tokenised and cut, the cut rows are grouped by length, each
 * group is padded and run through the model, and the normalised rows are put back in the order of
 * the texts. One tokenizer and one model serve all calls, guarded by a mutex. The factory looks
 * for a local model folder first, then asks a hub downloader for one, and builds the service on
 * the result.
 */
#include "embed-sidecar/embedder_service.h"

#include "embed-sidecar/embedding_contract.h"
#include "embed-sidecar/encoder/tensor_ops.h"
#include "embed-sidecar/encoder/tokenizer.h"
#include "embed-sidecar/encoder/xlm_roberta_model.h"
#include "embed-sidecar/model_directory.h"
#include "embed-sidecar/model_preparation.h"
#include "embed-sidecar/runtime_error.h"

namespace tomelet::embed {

namespace {

namespace contract = BgeM3EmbeddingContract;

constexpr const char* kOfflineLockMessage =
    "offline lock is active, but the BGE-M3 model is not preinstalled; install the full Tomelet app or set "
    "TOMELET_MLX_EMBEDDING_MODEL_PATH";

// Scratch memory the encoder may keep for reuse between requests.
constexpr std::size_t kScratchKeptBytes = 256u << 20;

// The norm below which a vector is divided by this floor instead.
constexpr float kNormFloor = 1e-12f;

// Lays the rows end to end. The width comes from the first row, so all rows must have the same
// length, as prepareBatch makes them.
IntMatrix intMatrix(const std::vector<std::vector<std::int64_t>>& rows) {
    IntMatrix m;
    m.rows = rows.size();
    m.cols = rows.empty() ? 0 : rows.front().size();
    m.values.reserve(m.rows * m.cols);
    for (const auto& row : rows) m.values.insert(m.values.end(), row.begin(), row.end());
    return m;
}

} // namespace

// The tokenizer is loaded before the model, so a bad tokenizer.json fails before any weights are
// loaded.
EmbedderService::EmbedderService(std::string modelID, EmbedderSettings settings, const std::filesystem::path& folder)
    : modelID_(std::move(modelID)), settings_(settings),
      tokenizer_(Tokenizer::fromFile(folder / "tokenizer.json")), model_(XLMRobertaModel::load(folder)) {}

// Defined here because unique_ptr needs the complete Tokenizer and XLMRobertaModel types to delete
// them, and the header only declares them.
EmbedderService::~EmbedderService() = default;

EmbedOutput EmbedderService::embed(const std::vector<std::string>& texts) {
    EmbedOutput output;
    if (texts.empty()) return output;
    std::lock_guard lock(mutex_);
    // Declared after the lock and so destroyed before it: scratch memory is trimmed while the
    // mutex is still held, on a normal return and on a throw alike.
    struct TrimOnExit {
        XLMRobertaModel& model;
        ~TrimOnExit() { model.trimScratch(kScratchKeptBytes); }
    } trim{*model_};

    const auto encode = [this](const std::string& text) { return tokenizer_->encode(text, true); };
    std::vector<TokenIDs> cut;
    std::vector<std::int64_t> counted, lengths;
    for (const auto& text : texts) {
        auto tokens = encodeWithinCharacterBudget(text, settings_.maxTokenCount, encode);
        counted.push_back(tokens.countedTokens);
        cut.push_back(truncatePreservingSpecialTokens(tokens.tokens, settings_.maxTokenCount));
        // The size after the cut, since that is what a row costs in a padded batch.
        lengths.push_back(static_cast<std::int64_t>(cut.back().size()));
    }

    // Groups hold positions in the list of texts. A batch limit below 1 gives no groups, and
    // restoreGroupedResults then throws for the missing position 0.
    const auto groups = paddedBatchGroups(lengths, settings_.maxBatchSize, settings_.maxBatchTokens);
    std::vector<std::vector<std::vector<float>>> grouped;
    grouped.reserve(groups.size());
    for (const auto& group : groups) {
        std::vector<TokenIDs> rows;
        for (auto position : group) rows.push_back(cut[static_cast<std::size_t>(position)]);
        const auto batch = prepareBatch(rows, contract::minimumSequenceLength);
        const IntMatrix ids = intMatrix(batch.inputIDs);
        // Copied for its shape only; every token type is then set to 0.
        IntMatrix types = ids;
        std::fill(types.values.begin(), types.values.end(), 0);
        Matrix states = model_->firstTokenStates(ids, intMatrix(batch.positionIDs), types,
                                                 intMatrix(batch.attentionMask));
        l2NormalizeRows(states, kNormFloor);
        std::vector<std::vector<float>> vectors;
        for (std::size_t r = 0; r < states.rows(); ++r) {
            if (states.cols() != static_cast<std::size_t>(expectedEmbeddingDimension)) {
                throw RuntimeError("unexpected embedding dimension: " + std::to_string(states.cols()));
            }
            vectors.emplace_back(states.row(r), states.row(r) + states.cols());
        }
        grouped.push_back(std::move(vectors));
    }
    output.vectors = restoreGroupedResults(groups, grouped, static_cast<std::int64_t>(texts.size()));
    for (auto count : counted) {
        output.inputs.push_back(EmbeddingInputMetadata::make(count, contract::defaultMaximumTokenCount));
    }
    return output;
}

std::unique_ptr<Embedder> makeEmbedderService(const std::string& modelID, const Environment& env) {
    const EmbedderSettings settings = readEmbedderSettings(env);
    // A local folder wins outright: no downloader is made, and an error from loading it reaches
    // the caller unchanged.
    if (auto folder = resolveLocalModelDirectory(env)) {
        return std::make_unique<EmbedderService>(modelID, settings, *folder);
    }
    const bool locked = offlineLock(env);
    try {
        auto downloader = locked || localFilesOnly(env) ? makeLocalOnlyHubDownloader(env) : makeHubBridge(env);
        std::vector<std::string> patterns(kModelFilePatterns.begin(), kModelFilePatterns.end());
        const auto folder = downloader->download(modelID, std::string("main"), patterns, false,
                                                 [](const DownloadProgress& p) { logDownloadProgress(p); });
        return std::make_unique<EmbedderService>(modelID, settings, folder);
    } catch (...) {
        // Under the lock, any failure in the block above, a failed load included, is reported with
        // this one message.
        if (locked) throw RuntimeError(kOfflineLockMessage);
        throw;
    }
}

} // namespace tomelet::embed
