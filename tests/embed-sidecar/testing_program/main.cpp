// The embedding program with a deterministic stand-in encoder, for driving
// the real entry and serve loop as a child process. The stand-in reads the
// same settings and model folder as the real service, tokenises bytes, runs
// the contract's grouping and ordering, and fails on the text "fail" (and
// yields a non-finite vector for "nan") so the error paths can be reached.
#include "embed-sidecar/embedding_contract.h"
#include "embed-sidecar/model_directory.h"
#include "embed-sidecar/runtime_error.h"
#include "embed-sidecar/sidecar_program.h"
#include "embed-sidecar/sidecar_settings.h"

#include <cmath>
#include <csignal>
#include <cstdint>
#include <limits>

using namespace tomelet;
using namespace tomelet::embed;

namespace {

// Results depend only on the token rows and the settings, with no randomness or state between
// calls, so a test can compare vectors from separate requests for equality.
class TestEmbedder : public Embedder {
public:
    TestEmbedder(std::string modelID, EmbedderSettings settings)
        : modelID_(std::move(modelID)), settings_(settings) {}

    std::string modelID() const override { return modelID_; }

    EmbedOutput embed(const std::vector<std::string>& texts) override {
        // One token per byte plus the two markers, so "x" counts 3 tokens. Reading bytes as
        // unsigned char keeps the ids between 3 and 258; a signed char would turn bytes above 0x7F
        // negative.
        auto tokenize = [](const std::string& text) {
            TokenIDs ids{BgeM3EmbeddingContract::bosTokenID};
            for (unsigned char c : text) ids.push_back(3 + c);
            ids.push_back(BgeM3EmbeddingContract::eosTokenID);
            return ids;
        };
        // Both lists run parallel to `texts`. `counted` holds the count from before truncation,
        // which the metadata needs, while `cut` holds the ids that are batched. A "fail" text
        // throws here, so the whole request fails without a partial result.
        std::vector<TokenIDs> cut;
        std::vector<std::int64_t> counted;
        for (const auto& text : texts) {
            if (text == "fail") throw RuntimeError("test encoder failure");
            auto tokens = encodeWithinCharacterBudget(text, settings_.maxTokenCount, tokenize);
            counted.push_back(tokens.countedTokens);
            cut.push_back(truncatePreservingSpecialTokens(tokens.tokens, settings_.maxTokenCount));
        }
        std::vector<std::int64_t> lengths;
        for (const auto& ids : cut) lengths.push_back(static_cast<std::int64_t>(ids.size()));
        // Each group lists positions in `texts`, not the rows themselves.
        auto groups = paddedBatchGroups(lengths, settings_.maxBatchSize, settings_.maxBatchTokens);
        std::vector<std::vector<std::vector<float>>> grouped;
        for (const auto& group : groups) {
            std::vector<TokenIDs> rows;
            for (auto position : group) rows.push_back(cut[static_cast<std::size_t>(position)]);
            auto batch = prepareBatch(rows, BgeM3EmbeddingContract::minimumSequenceLength);
            std::vector<std::vector<float>> vectors;
            for (std::size_t r = 0; r < batch.inputIDs.size(); ++r) {
                // Rows were added in group order, so row r belongs to the text at position
                // group[r].
                bool nan = texts[static_cast<std::size_t>(group[r])] == "nan";
                vectors.push_back(vectorOf(batch.inputIDs[r], nan));
            }
            grouped.push_back(std::move(vectors));
        }
        EmbedOutput output;
        // Grouping may change the order, so the vectors are put back in request order to line up
        // with `inputs`, which is filled in that order below.
        output.vectors = restoreGroupedResults(groups, grouped, static_cast<std::int64_t>(texts.size()));
        for (auto count : counted) {
            output.inputs.push_back(EmbeddingInputMetadata::make(count, settings_.maxTokenCount));
        }
        return output;
    }

private:
    static std::vector<float> vectorOf(const TokenIDs& ids, bool nan) {
        // Mixes each id by XOR and multiplication, relying on unsigned arithmetic wrapping around.
        // Equal rows therefore give equal vectors.
        std::uint64_t hash = 1469598103934665603ull;
        for (auto id : ids) hash = (hash ^ static_cast<std::uint64_t>(id)) * 1099511628211ull;
        std::vector<float> v(static_cast<std::size_t>(expectedEmbeddingDimension));
        double norm = 0;
        for (std::size_t i = 0; i < v.size(); ++i) {
            hash = hash * 6364136223846793005ull + 1442695040888963407ull;
            // The shift leaves the top 24 bits; dividing by 2^24 gives a value in [0, 1), and
            // subtracting 0.5 centres it on zero.
            v[i] = static_cast<float>(static_cast<double>(hash >> 40) / static_cast<double>(1ull << 24) - 0.5);
            norm += static_cast<double>(v[i]) * v[i];
        }
        // The lower bound keeps the division defined even for an all-zero vector.
        norm = std::max(std::sqrt(norm), 1e-12);
        for (auto& x : v) x = static_cast<float>(x / norm);
        // Done after scaling, so only the first component is non-finite; a NaN in the norm would
        // spread to all of them.
        if (nan) v[0] = std::numeric_limits<float>::quiet_NaN();
        return v;
    }

    std::string modelID_;
    EmbedderSettings settings_;
};

} // namespace

int main(int argc, char** argv) {
    // With the signal ignored, writing to a pipe whose reader has gone returns an error instead of
    // killing the process.
    std::signal(SIGPIPE, SIG_IGN);
    if (argc > 0) setProgramArgumentZero(argv[0]);
    std::vector<std::string> arguments;
    // Only the mode word is passed on, so further arguments have no effect. Without one the list
    // stays empty.
    if (argc > 1) arguments.emplace_back(argv[1]);
    return runSidecar(arguments, Environment::process(), [](const std::string& modelID, const Environment& env) {
        auto settings = readEmbedderSettings(env);
        // Called for its failure, not its result: an incomplete configured folder throws here,
        // before an embedder exists. Finding no folder is accepted, because this encoder needs no
        // model.
        resolveLocalModelDirectory(env);
        return std::make_unique<TestEmbedder>(modelID, settings);
    });
}
