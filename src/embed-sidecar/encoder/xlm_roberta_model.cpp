/*
 * Loads an encoder's configuration and safetensors weights from a folder and runs token ids
 * through it. load maps tensor names to one layout, checks shapes and stacks each layer's query,
 * key and value weights. run validates the inputs, lets embed build one row per token, then passes
 * that matrix through runLayer for each layer in turn. The scratch matrices and the thread pool
 * belong to the model and are reused from layer to layer, so two runs on one model must not
 * overlap.
 */
#include "embed-sidecar/encoder/xlm_roberta_model.h"

#include "embed-sidecar/encoder/encoder_error.h"
#include "embed-sidecar/encoder/tensor_ops.h"
#include "platform/core/files.h"

#include <simdjson.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

namespace tomelet {

namespace {

std::size_t sizeField(simdjson::dom::object& root, const char* key, const std::filesystem::path& path,
                      std::optional<std::size_t> fallback = std::nullopt) {
    std::int64_t value = 0;
    auto error = root[key].get(value);
    // The fallback covers only an absent key. A value that is present but not an integer, or is
    // below 1, throws even when there is a fallback.
    if (error == simdjson::NO_SUCH_FIELD && fallback) return *fallback;
    if (error || value < 1) {
        throw EncoderError("model configuration " + path.string() + " lacks a positive \"" + key + "\"");
    }
    return static_cast<std::size_t>(value);
}

// Names of the converted layout mapped to the upstream layout, applied in order.
const std::pair<const char*, const char*> kRenames[] = {
    {"encoder.layers.", "encoder.layer."},
    {".attention.query_proj.", ".attention.self.query."},
    {".attention.key_proj.", ".attention.self.key."},
    {".attention.value_proj.", ".attention.self.value."},
    {".attention.out_proj.", ".attention.output.dense."},
    {".ln1.", ".attention.output.LayerNorm."},
    {".ln2.", ".output.LayerNorm."},
    {".linear1.", ".intermediate.dense."},
    {".linear2.", ".output.dense."},
    {"embeddings.norm.", "embeddings.LayerNorm."},
    {"LayerNorm.gamma", "LayerNorm.weight"},
    {"LayerNorm.beta", "LayerNorm.bias"},
};

// Strips a leading "roberta." and then a leading "model.", and applies each rename to its first
// match. "model.encoder.layers.0.attention.query_proj.weight" becomes
// "encoder.layer.0.attention.self.query.weight". The order counts: ".ln1.gamma" first turns into a
// LayerNorm name, which the later gamma entry then completes.
std::string canonicalName(std::string name) {
    for (const char* prefix : {"roberta.", "model."}) {
        if (name.rfind(prefix, 0) == 0) name.erase(0, std::strlen(prefix));
    }
    for (const auto& [from, to] : kRenames) {
        const auto at = name.find(from);
        if (at != std::string::npos) name.replace(at, std::strlen(from), to);
    }
    return name;
}

// Looks tensors up by canonical name across several files. It stores addresses rather than copies,
// so the files added must outlive the table.
class WeightTable {
public:
    void add(const SafetensorsFile& file) {
        // When two tensors end up with the same canonical name, the one added last replaces the
        // earlier one.
        for (const auto& [name, view] : file.tensors()) views_[canonicalName(name)] = &view;
    }
    const TensorView& view(const std::string& name, std::vector<std::int64_t> shape) const {
        auto it = views_.find(name);
        if (it == views_.end()) throw EncoderError("model weights lack tensor " + name);
        // The shape must match exactly, in rank and order, because the later arithmetic indexes
        // the flat data by these dimensions without further checks.
        if (it->second->shape != shape) {
            throw EncoderError("model tensor " + name + " has an unexpected shape");
        }
        return *it->second;
    }
    std::vector<float> floats(const std::string& name, std::vector<std::int64_t> shape) const {
        return view(name, std::move(shape)).toFloat32();
    }

private:
    std::map<std::string, const TensorView*> views_;
};

std::int64_t asDim(std::size_t v) { return static_cast<std::int64_t>(v); }

} // namespace

XLMRobertaConfig XLMRobertaConfig::fromFile(const std::filesystem::path& path) {
    const std::string text = files::readFile(path);
    simdjson::dom::parser parser;
    simdjson::dom::object root;
    if (parser.parse(text).get(root)) throw EncoderError("model configuration " + path.string() + " is not a JSON object");
    XLMRobertaConfig c;
    c.hiddenSize = sizeField(root, "hidden_size", path);
    c.layers = sizeField(root, "num_hidden_layers", path);
    c.heads = sizeField(root, "num_attention_heads", path);
    c.intermediateSize = sizeField(root, "intermediate_size", path);
    c.vocabularySize = sizeField(root, "vocab_size", path);
    c.maxPositions = sizeField(root, "max_position_embeddings", path);
    c.typeVocabularySize = sizeField(root, "type_vocab_size", path, 1);
    // Stays in force when the key is absent; only a value of the wrong type is an error.
    double eps = 1e-5;
    if (auto e = root["layer_norm_eps"].get(eps); e && e != simdjson::NO_SUCH_FIELD) {
        throw EncoderError("model configuration " + path.string() + " has a non-numeric \"layer_norm_eps\"");
    }
    c.layerNormEps = static_cast<float>(eps);
    // After a successful read this view points into the parser's memory, so it may be used only
    // while parser is alive.
    std::string_view activation = "gelu";
    if (auto e = root["hidden_act"].get(activation); e && e != simdjson::NO_SUCH_FIELD) {
        throw EncoderError("model configuration " + path.string() + " has a non-text \"hidden_act\"");
    }
    if (activation != "gelu") {
        throw EncoderError("unsupported activation \"" + std::string(activation) + "\" in " + path.string());
    }
    // heads is at least 1 after sizeField, so the remainder is defined. runLayer relies on the
    // even split: 1024 over 16 heads gives 64 values per head.
    if (c.hiddenSize % c.heads != 0) {
        throw EncoderError("hidden size is not a multiple of the attention heads in " + path.string());
    }
    return c;
}

struct XLMRobertaModel::Layer {
    std::vector<float> qkvWeight, qkvBias;  // query, key and value stacked: [3H, H]
    std::vector<float> outWeight, outBias;
    std::vector<float> attentionNormGain, attentionNormShift;
    std::vector<float> intermediateWeight, intermediateBias;
    std::vector<float> outputWeight, outputBias;
    std::vector<float> outputNormGain, outputNormShift;
};

XLMRobertaModel::XLMRobertaModel() = default;
// Defined here because destroying the layers needs the complete Layer type, which exists only in
// this source file.
XLMRobertaModel::~XLMRobertaModel() = default;

std::unique_ptr<XLMRobertaModel> XLMRobertaModel::load(const std::filesystem::path& folder) {
    std::unique_ptr<XLMRobertaModel> model(new XLMRobertaModel());
    model->config_ = XLMRobertaConfig::fromFile(folder / "config.json");
    const auto& c = model->config_;

    std::vector<std::filesystem::path> weightFiles;
    std::error_code ec;
    // If the folder can't be opened, the iterator equals the end and the body never runs; ec then
    // carries the reason to the check below, ahead of the check for an empty list.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        if (entry.path().extension() == ".safetensors") weightFiles.push_back(entry.path());
    }
    if (ec) throw FileError::fromErrno(ec.value(), folder.string(), false);
    if (weightFiles.empty()) throw EncoderError("no .safetensors file in " + folder.string());
    // Directory order is unspecified. Sorting makes the file that wins for a repeated tensor name
    // the same on each load.
    std::sort(weightFiles.begin(), weightFiles.end());
    WeightTable table;
    for (const auto& path : weightFiles) {
        // Held by pointer so that a growing files_ doesn't move the file objects whose tensors the
        // table points to.
        model->files_.push_back(std::make_unique<SafetensorsFile>(path));
        table.add(*model->files_.back());
    }

    const auto H = asDim(c.hiddenSize), I = asDim(c.intermediateSize);
    // Kept as a view, unlike the other weights, which are expanded to float vectors; embed reads
    // its rows on demand. The files therefore stay in files_ for the life of the model.
    model->wordEmbeddings_ = table.view("embeddings.word_embeddings.weight", {asDim(c.vocabularySize), H});
    model->positionEmbeddings_ = table.floats("embeddings.position_embeddings.weight", {asDim(c.maxPositions), H});
    model->typeEmbeddings_ = table.floats("embeddings.token_type_embeddings.weight", {asDim(c.typeVocabularySize), H});
    model->embeddingNormGain_ = table.floats("embeddings.LayerNorm.weight", {H});
    model->embeddingNormShift_ = table.floats("embeddings.LayerNorm.bias", {H});
    for (std::size_t i = 0; i < c.layers; ++i) {
        const std::string p = "encoder.layer." + std::to_string(i) + ".";
        Layer layer;
        // This order fixes the column layout of qkv_: runLayer finds queries at 0, keys at H and
        // values at 2H. Changing it here means changing the offsets there.
        for (const char* part : {"query", "key", "value"}) {
            const auto w = table.floats(p + "attention.self." + part + ".weight", {H, H});
            const auto b = table.floats(p + "attention.self." + part + ".bias", {H});
            layer.qkvWeight.insert(layer.qkvWeight.end(), w.begin(), w.end());
            layer.qkvBias.insert(layer.qkvBias.end(), b.begin(), b.end());
        }
        layer.outWeight = table.floats(p + "attention.output.dense.weight", {H, H});
        layer.outBias = table.floats(p + "attention.output.dense.bias", {H});
        layer.attentionNormGain = table.floats(p + "attention.output.LayerNorm.weight", {H});
        layer.attentionNormShift = table.floats(p + "attention.output.LayerNorm.bias", {H});
        layer.intermediateWeight = table.floats(p + "intermediate.dense.weight", {I, H});
        layer.intermediateBias = table.floats(p + "intermediate.dense.bias", {I});
        layer.outputWeight = table.floats(p + "output.dense.weight", {H, I});
        layer.outputBias = table.floats(p + "output.dense.bias", {H});
        layer.outputNormGain = table.floats(p + "output.LayerNorm.weight", {H});
        layer.outputNormShift = table.floats(p + "output.LayerNorm.bias", {H});
        model->layers_.push_back(std::move(layer));
    }
    model->pool_ = std::make_unique<ComputePool>(computeThreadCount());
    return model;
}

// Returns one row per token; position s of text b is row b * sequence + s.
Matrix XLMRobertaModel::forward(const IntMatrix& inputIDs, const IntMatrix& positionIDs,
                                const IntMatrix& tokenTypeIDs, const IntMatrix& attentionMask) {
    return run(inputIDs, positionIDs, tokenTypeIDs, attentionMask, false);
}

// Returns one row per text, the state of its position 0, and spares the last layer the work for
// the other positions.
Matrix XLMRobertaModel::firstTokenStates(const IntMatrix& inputIDs, const IntMatrix& positionIDs,
                                         const IntMatrix& tokenTypeIDs, const IntMatrix& attentionMask) {
    return run(inputIDs, positionIDs, tokenTypeIDs, attentionMask, true);
}

Matrix XLMRobertaModel::run(const IntMatrix& inputIDs, const IntMatrix& positionIDs, const IntMatrix& tokenTypeIDs,
                            const IntMatrix& attentionMask, bool firstTokenOnly) {
    // Shapes are compared first and value counts second, so that one flat index r is valid in all
    // four inputs from here on.
    for (const IntMatrix* m : {&positionIDs, &tokenTypeIDs, &attentionMask}) {
        if (m->rows != inputIDs.rows || m->cols != inputIDs.cols) {
            throw EncoderError("encoder inputs differ in shape");
        }
    }
    for (const IntMatrix* m : {&inputIDs, &positionIDs, &tokenTypeIDs, &attentionMask}) {
        if (m->values.size() != m->rows * m->cols) throw EncoderError("encoder input has the wrong number of values");
    }
    const std::size_t batch = inputIDs.rows, sequence = inputIDs.cols;
    Matrix x;
    // Without tokens there is nothing to compute, so the result is zeros: for 2 texts of length 0,
    // two zero rows when only first tokens are wanted and no rows otherwise.
    if (batch == 0 || sequence == 0) {
        x.resize(firstTokenOnly ? batch : batch * sequence, config_.hiddenSize);
        std::fill(x.data(), x.data() + x.rows() * x.cols(), 0.0f);
        return x;
    }
    embed(inputIDs, positionIDs, tokenTypeIDs, x);
    for (std::size_t i = 0; i < layers_.size(); ++i) {
        // Only the last layer may drop positions, since the attention of each later layer still
        // needs keys and values from all tokens.
        const bool last = i + 1 == layers_.size();
        runLayer(layers_[i], x, batch, sequence, attentionMask.values, firstTokenOnly && last);
    }
    // No layer has cut x down here, so position 0 of each text is picked out directly.
    if (firstTokenOnly && layers_.empty()) {
        Matrix first(batch, config_.hiddenSize);
        for (std::size_t b = 0; b < batch; ++b) std::copy_n(x.row(b * sequence), x.cols(), first.row(b));
        return first;
    }
    return x;
}

// Works on all four buffers or none: if together they hold more than keepBytes, each is released,
// and the next run has to allocate them again. It must not be called during a run, which still
// reads them.
void XLMRobertaModel::trimScratch(std::size_t keepBytes) {
    Matrix* scratch[] = {&qkv_, &context_, &attended_, &intermediate_};
    std::size_t held = 0;
    for (Matrix* m : scratch) held += m->capacityBytes();
    if (held <= keepBytes) return;
    for (Matrix* m : scratch) m->release();
}

void XLMRobertaModel::embed(const IntMatrix& inputIDs, const IntMatrix& positionIDs, const IntMatrix& tokenTypeIDs,
                            Matrix& out) {
    const std::size_t H = config_.hiddenSize;
    const std::size_t n = inputIDs.values.size();
    // All ids are checked before out is touched or the pool starts, because the loop below indexes
    // the tables unchecked and an error should be thrown on the calling thread.
    for (std::size_t r = 0; r < n; ++r) {
        const auto id = inputIDs.values[r], position = positionIDs.values[r], type = tokenTypeIDs.values[r];
        if (id < 0 || std::size_t(id) >= config_.vocabularySize) {
            throw EncoderError("token id " + std::to_string(id) + " outside the vocabulary");
        }
        if (position < 0 || std::size_t(position) >= config_.maxPositions) {
            throw EncoderError("position id " + std::to_string(position) + " outside the position table");
        }
        if (type < 0 || std::size_t(type) >= config_.typeVocabularySize) {
            throw EncoderError("token type id " + std::to_string(type) + " outside the type table");
        }
    }
    out.resize(n, H);
    pool_->parallelFor(n, [&](std::size_t begin, std::size_t end) {
        for (std::size_t r = begin; r < end; ++r) {
            float* row = out.row(r);
            // Offsets count elements, not bytes: id 5 with H = 1024 starts at 5120. This copy
            // overwrites whatever the row held, so it must come before the additions.
            wordEmbeddings_.copyElements(std::size_t(inputIDs.values[r]) * H, H, row);
            const float* position = positionEmbeddings_.data() + std::size_t(positionIDs.values[r]) * H;
            const float* type = typeEmbeddings_.data() + std::size_t(tokenTypeIDs.values[r]) * H;
            for (std::size_t c = 0; c < H; ++c) row[c] += position[c] + type[c];
        }
    });
    layerNorm(out, embeddingNormGain_.data(), embeddingNormShift_.data(), config_.layerNormEps, *pool_);
}

// Runs attention and then the feed-forward step, each followed by its residual and normalisation.
// x is both input and output; with firstTokenOnly it comes in with batch * sequence rows and
// leaves with batch rows.
void XLMRobertaModel::runLayer(const Layer& layer, Matrix& x, std::size_t batch, std::size_t sequence,
                               const std::vector<std::int64_t>& mask, bool firstTokenOnly) {
    const std::size_t H = config_.hiddenSize;
    // One multiplication yields query, key and value side by side in each row of qkv_, which is
    // why the strides below are 3 * H.
    linear(x, layer.qkvWeight.data(), 3 * H, qkv_);
    addBias(qkv_, layer.qkvBias.data(), *pool_);

    AttentionInputs in;
    in.batch = batch;
    in.sequence = sequence;
    in.heads = config_.heads;
    in.headDim = H / config_.heads;
    in.keys = qkv_.data() + H;
    in.keyStride = 3 * H;
    in.values = qkv_.data() + 2 * H;
    in.valueStride = 3 * H;
    in.mask = &mask;
    in.queries = qkv_.data();
    if (firstTokenOnly) {
        in.queriesPerRow = 1;
        // Steps from position 0 of one text to position 0 of the next: with sequence 8 and H 1024
        // that is 24576 floats. Keys and values still cover all positions, so the single query
        // attends to the whole text.
        in.queryStride = sequence * 3 * H;
    } else {
        in.queriesPerRow = sequence;
        in.queryStride = 3 * H;
    }
    attention(in, context_, *pool_);

    if (firstTokenOnly) {
        // Only position 0 of each row goes on: its residual is that row of x.
        Matrix first(batch, H);
        for (std::size_t b = 0; b < batch; ++b) std::copy_n(x.row(b * sequence), H, first.row(b));
        // Replacing x is possible only now that qkv_ has been computed from all its rows. It must
        // happen before the residual is added, as context_ has just batch rows. For 2 texts of
        // length 3, rows 0 and 3 remain.
        x = std::move(first);
    }
    linear(context_, layer.outWeight.data(), H, attended_);
    // Leaves the normalised attention result in attended_, which serves twice below: as input to
    // the feed-forward step and as its residual. It must stay unchanged until the last call.
    biasResidualLayerNorm(attended_, layer.outBias.data(), x, layer.attentionNormGain.data(),
                          layer.attentionNormShift.data(), config_.layerNormEps, *pool_);
    linear(attended_, layer.intermediateWeight.data(), config_.intermediateSize, intermediate_);
    biasGelu(intermediate_, layer.intermediateBias.data(), *pool_);
    // x can be overwritten because its old content was last needed as the attention residual
    // above. This brings the width back from the intermediate size to H, as the residual requires.
    linear(intermediate_, layer.outputWeight.data(), H, x);
    biasResidualLayerNorm(x, layer.outputBias.data(), attended_, layer.outputNormGain.data(),
                          layer.outputNormShift.data(), config_.layerNormEps, *pool_);
}

} // namespace tomelet
