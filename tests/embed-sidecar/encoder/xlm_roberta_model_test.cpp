/*
 * Runs small fixture models through the encoder and compares the numbers with stored reference
 * vectors, with another weight layout and with the model's own results under different padding.
 * Token rows go through `padded`, which builds the four input matrices, and then into `forward`,
 * which yields a state for each position, or `firstTokenStates`, which yields one for each row.
 * The tests share one loaded model, so they must leave it unchanged. The last test feeds in
 * mismatched shapes, ids out of range and broken model folders, and expects an `EncoderError` for
 * each.
 */
#include "embed-sidecar/encoder/xlm_roberta_model.h"

#include "embed-sidecar/encoder/encoder_error.h"
#include "embed-sidecar/encoder/tensor_ops.h"
#include "encoder_fixtures.h"
#include "platform/core/files.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <cmath>
#include <filesystem>

namespace tomelet {
namespace {

using testing::encoderFixtures;

// The four matrices have the same shape and are stored row by row, so column j of row i is at `i *
// cols + j` in each.
struct Batch {
    IntMatrix ids, positions, types, mask;
};

// Rows padded the way the sidecar pads them: pad id 1, positions from 2 and 1
// for padding, at least 16 columns.
Batch padded(const std::vector<std::vector<std::int64_t>>& rows) {
    std::size_t length = 16;
    for (const auto& r : rows) length = std::max(length, r.size());
    Batch b;
    // `types` is not written again after this, so its zeros are what the model gets.
    for (IntMatrix* m : {&b.ids, &b.positions, &b.types, &b.mask}) {
        m->rows = rows.size();
        m->cols = length;
        m->values.assign(rows.size() * length, 0);
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        for (std::size_t j = 0; j < length; ++j) {
            // The row {0, 5, 2} becomes ids 0 5 2 1 1 ..., positions 2 3 4 1 1 ... and mask 1 1 1
            // 0 0 ..., up to 16 columns.
            const bool real = j < rows[i].size();
            b.ids.values[i * length + j] = real ? rows[i][j] : 1;
            b.positions.values[i * length + j] = real ? std::int64_t(j) + 2 : 1;
            b.mask.values[i * length + j] = real ? 1 : 0;
        }
    }
    return b;
}

// `states` is indexed by row, position and component. It may cover fewer rows or positions than
// the padded batch, so loops run over its sizes and not the batch's.
struct Reference {
    std::vector<std::vector<std::int64_t>> rows;
    std::vector<std::vector<double>> firstTokenUnit;
    std::vector<std::vector<std::vector<double>>> states;
};

// Everything is copied into vectors before returning, because the simdjson elements are valid only
// while `parser` lives. A missing key or a wrong type throws on conversion.
Reference loadReference() {
    simdjson::dom::parser parser;
    const std::string text = files::readFile(encoderFixtures() / "reference.json");
    simdjson::dom::element root = parser.parse(text);
    Reference r;
    for (auto row : root["rows"].get_array()) {
        r.rows.emplace_back();
        for (auto id : row.get_array()) r.rows.back().push_back(id.get_int64());
    }
    for (auto vector : root["firstTokenUnit"].get_array()) {
        r.firstTokenUnit.emplace_back();
        for (auto v : vector.get_array()) r.firstTokenUnit.back().push_back(v.get_double());
    }
    for (auto rowStates : root["states"].get_array()) {
        r.states.emplace_back();
        for (auto state : rowStates.get_array()) {
            r.states.back().emplace_back();
            for (auto v : state.get_array()) r.states.back().back().push_back(v.get_double());
        }
    }
    return r;
}

// The length comes from `b`, so `a` must point to at least that many floats. Components beyond the
// end of `b` are not compared.
double maxDifference(const float* a, const std::vector<double>& b) {
    double worst = 0;
    for (std::size_t i = 0; i < b.size(); ++i) worst = std::max(worst, std::fabs(double(a[i]) - b[i]));
    return worst;
}

// Loaded on the first call and kept for the rest of the run, so the tests don't each read the
// weights again. The reference gives access without handing over ownership; moving out of it would
// leave later tests with a null pointer.
std::unique_ptr<XLMRobertaModel>& smallModel() {
    static auto model = XLMRobertaModel::load(encoderFixtures() / "small-model");
    return model;
}

TEST(XLMRobertaModelTest, FirstTokenVectorsMatchAnIndependentReference) {
    const auto reference = loadReference();
    auto& model = *smallModel();
    EXPECT_EQ(model.config().hiddenSize, 1024u);
    const auto batch = padded(reference.rows);
    Matrix first = model.firstTokenStates(batch.ids, batch.positions, batch.types, batch.mask);
    // The reference vectors have unit length while the model returns raw states, so the rows are
    // scaled in place before the comparison.
    l2NormalizeRows(first, 1e-12f);
    ASSERT_EQ(first.rows(), reference.rows.size());
    for (std::size_t r = 0; r < first.rows(); ++r) {
        EXPECT_LT(maxDifference(first.row(r), reference.firstTokenUnit[r]), 1e-4) << "row " << r;
        // The length needs its own check: 1024 components each off by 1e-4 could add up to an
        // error of about 0.003 in the vector's length, far more than the 1e-5 allowed here.
        double norm = 0;
        for (std::size_t c = 0; c < first.cols(); ++c) norm += double(first.row(r)[c]) * first.row(r)[c];
        EXPECT_NEAR(std::sqrt(norm), 1.0, 1e-5);
    }
}

TEST(XLMRobertaModelTest, EveryPositionMatchesTheReferenceAndTheFastPath) {
    const auto reference = loadReference();
    auto& model = *smallModel();
    const auto batch = padded(reference.rows);
    const Matrix states = model.forward(batch.ids, batch.positions, batch.types, batch.mask);
    ASSERT_EQ(states.rows(), batch.ids.rows * batch.ids.cols);
    for (std::size_t r = 0; r < reference.states.size(); ++r) {
        for (std::size_t p = 0; p < reference.states[r].size(); ++p) {
            // `forward` puts the positions of all rows one after another: with 16 columns,
            // position 3 of row 2 is state 35.
            EXPECT_LT(maxDifference(states.row(r * batch.ids.cols + p), reference.states[r][p]), 1e-4)
                << "row " << r << " position " << p;
        }
    }
    const Matrix first = model.firstTokenStates(batch.ids, batch.positions, batch.types, batch.mask);
    for (std::size_t r = 0; r < first.rows(); ++r) {
        for (std::size_t c = 0; c < first.cols(); ++c) {
            // Position 0 of each row must agree with `firstTokenStates`. Both are raw states, so
            // neither is normalised first.
            ASSERT_NEAR(first.row(r)[c], states.row(r * batch.ids.cols)[c], 1e-5);
        }
    }
}

TEST(XLMRobertaModelTest, UpstreamTensorLayoutInSeveralFilesLoadsTheSameModel) {
    const auto reference = loadReference();
    auto upstream = XLMRobertaModel::load(encoderFixtures() / "small-model-upstream");
    const auto batch = padded(reference.rows);
    const Matrix a = smallModel()->firstTokenStates(batch.ids, batch.positions, batch.types, batch.mask);
    const Matrix b = upstream->firstTokenStates(batch.ids, batch.positions, batch.types, batch.mask);
    // The reference rows serve just as input here. Both results come from the same computation, so
    // they are held to gtest's few-units-in-the-last-place equality and not to the looser
    // tolerance used against the reference.
    for (std::size_t i = 0; i < a.rows() * a.cols(); ++i) ASSERT_FLOAT_EQ(a.data()[i], b.data()[i]);
}

TEST(XLMRobertaModelTest, PaddingIsMaskedSoATextAloneOrInABatchOf33IsTheSame) {
    auto& model = *smallModel();
    const std::int64_t vocabulary = std::int64_t(model.config().vocabularySize);
    std::vector<std::vector<std::int64_t>> rows;
    for (std::int64_t i = 0; i < 33; ++i) {
        std::vector<std::int64_t> row{0};
        // Gives 1 to 45 tokens between the markers: text 0 has 1, text 5 has 36 and text 32 has
        // 45. The ids run from 4 to `vocabulary - 2`, so they stay in range and don't collide with
        // the markers or the pad id.
        for (std::int64_t j = 0; j < (i * 7) % 45 + 1; ++j) row.push_back(4 + (i * 31 + j * 17) % (vocabulary - 5));
        row.push_back(2);
        rows.push_back(row);
    }
    const auto all = padded(rows);
    const Matrix together = model.firstTokenStates(all.ids, all.positions, all.types, all.mask);
    // In the batch each row is 47 columns wide. Alone, text 0 shrinks to 16 and text 5 to 38,
    // while text 32, the longest, keeps its 47 and so tests the effect of the other rows without
    // any change in padding.
    for (std::size_t i : {0u, 5u, 32u}) {
        const auto one = padded({rows[i]});
        const Matrix alone = model.firstTokenStates(one.ids, one.positions, one.types, one.mask);
        for (std::size_t c = 0; c < alone.cols(); ++c) {
            ASSERT_NEAR(alone.row(0)[c], together.row(i)[c], 1e-5) << "text " << i << " component " << c;
        }
    }
}

TEST(XLMRobertaModelTest, RejectsBadInputsAndIncompleteFolders) {
    auto& model = *smallModel();
    auto batch = padded({{0, 5, 2}});
    auto shorter = batch;
    // Columns and values shrink together, so the mask is consistent in itself and differs from the
    // other inputs in shape alone.
    shorter.mask.cols = 8;
    shorter.mask.values.resize(8);
    EXPECT_THROW(model.forward(batch.ids, batch.positions, batch.types, shorter.mask), EncoderError);
    auto outside = batch;
    // The vocabulary size is the first id out of range, as ids count from 0.
    outside.ids.values[1] = std::int64_t(model.config().vocabularySize);
    EXPECT_THROW(model.forward(outside.ids, outside.positions, outside.types, outside.mask), EncoderError);
    // Starts again from the good batch, so that the bad id can't be what causes the next failure.
    outside = batch;
    outside.positions.values[1] = 100000;
    EXPECT_THROW(model.forward(outside.ids, outside.positions, outside.types, outside.mask), EncoderError);

    testing::TemporaryDirectory dir;
    const auto source = encoderFixtures() / "small-model";
    // The steps in this folder build on each other: configuration without weights first, then the
    // weights linked in beside configurations that don't suit them. Linking the weights earlier
    // would spoil the first check.
    std::filesystem::copy_file(source / "config.json", dir / "config.json");
    EXPECT_THROW(XLMRobertaModel::load(dir.path()), EncoderError);  // no weights
    files::writeFileAtomically(dir / "config.json", R"({"hidden_size": 1024, "hidden_act": "relu",
        "num_hidden_layers": 1, "num_attention_heads": 16, "intermediate_size": 8, "vocab_size": 4,
        "max_position_embeddings": 8})");
    std::filesystem::create_symlink(source / "model.safetensors", dir / "model.safetensors");
    EXPECT_THROW(XLMRobertaModel::load(dir.path()), EncoderError);  // activation
    // The same numbers without the activation entry, so loading gets past that check and the
    // shapes are what fails.
    files::writeFileAtomically(dir / "config.json", R"({"hidden_size": 1024, "num_hidden_layers": 1,
        "num_attention_heads": 16, "intermediate_size": 8, "vocab_size": 4, "max_position_embeddings": 8})");
    EXPECT_THROW(XLMRobertaModel::load(dir.path()), EncoderError);  // shapes differ from the weights
}

} // namespace
} // namespace tomelet
