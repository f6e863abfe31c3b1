/*
 * Exercises the embedding service from creation to finished vectors, first in process and then
 * through the serve program over its standard streams. The tests compare results between different
 * routes: a batch against single texts, small groups against the default ones, and the program's
 * replies against a direct call. The vectors have no stored reference here, so agreement between
 * routes, unit length and the expected dimension are what is checked. All need the generated
 * fixture models on disk.
 */
#include "embed-sidecar/embedder_service.h"

#include "child_run.h"
#include "embed-sidecar/embed_protocol.h"
#include "embed-sidecar/encoder/tokenizer.h"
#include "embed-sidecar/runtime_error.h"
#include "encoder_fixtures.h"
#include "model/json_codec.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace tomelet::embed {
namespace {

using tomelet::testing::encoderFixtures;

Environment environmentWith(std::map<std::string, std::string> values) {
    return Environment(std::move(values));
}

std::unique_ptr<Embedder> smallService(std::map<std::string, std::string> extra = {}) {
    // The model path is set last and replaces any path in extra, so callers can vary the other
    // settings but not the folder.
    extra["TOMELET_MLX_EMBEDDING_MODEL_PATH"] = (encoderFixtures() / "small-model").string();
    return makeEmbedderService("mlx-community/bge-m3-mlx-fp16", environmentWith(std::move(extra)));
}

std::vector<std::string> mixedTexts(std::size_t count) {
    auto lines = tomelet::testing::tokenizerTestTexts();
    std::vector<std::string> texts;
    // Steps through the corpus seven lines at a time and wraps at the end, so a few texts already
    // come from different places: 0, 7, 14 and so on. The corpus must not be empty, as the
    // remainder would divide by zero.
    for (std::size_t i = 0; i < count; ++i) texts.push_back(lines[(i * 7) % lines.size()]);
    return texts;
}

// An empty list is a valid request and returns two empty lists instead of throwing. The model name
// is the one given at creation, although the weights come from a local folder.
TEST(EmbedderServiceTest, EmptyRequestLeavesTheModelUntouched) {
    auto service = smallService();
    EXPECT_EQ(service->modelID(), "mlx-community/bge-m3-mlx-fp16");
    const auto output = service->embed({});
    EXPECT_TRUE(output.vectors.empty());
    EXPECT_TRUE(output.inputs.empty());
}

TEST(EmbedderServiceTest, ThirtyThreeTextsKeepTheirOrderAndMatchTheTextsAlone) {
    auto service = smallService();
    const auto tokenizer = Tokenizer::fromFile(encoderFixtures() / "small-model" / "tokenizer.json");
    auto texts = mixedTexts(33);
    texts[4] = "";
    texts[9] = texts[3];  // the same text twice gives two entries
    const auto together = service->embed(texts);
    ASSERT_EQ(together.vectors.size(), texts.size());
    ASSERT_EQ(together.inputs.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // The expected count comes from encoding each text separately, so metadata attached to the
        // wrong text shows up wherever the token counts differ.
        const auto tokens = static_cast<std::int64_t>(tokenizer->encode(texts[i], true).size());
        EXPECT_EQ(together.inputs[i], EmbeddingInputMetadata::make(tokens, 8192)) << texts[i];
        ASSERT_EQ(together.vectors[i].size(), 1024u);
        double norm = 0;
        for (float v : together.vectors[i]) norm += double(v) * v;
        EXPECT_NEAR(std::sqrt(norm), 1.0, 1e-5);
    }
    // The empty text still has its start and end markers, hence 2 tokens.
    EXPECT_EQ(together.inputs[4].originalTokens, 2);
    // These are the first text, the empty one, the repeated one and the last. Grouping and padding
    // can change rounding, so vectors are compared with a tolerance and not bit by bit.
    for (std::size_t i : {0u, 4u, 9u, 32u}) {
        const auto alone = service->embed({texts[i]});
        for (std::size_t c = 0; c < 1024; ++c) {
            ASSERT_NEAR(alone.vectors[0][c], together.vectors[i][c], 1e-5) << "text " << i;
        }
    }
    for (std::size_t c = 0; c < 1024; ++c) ASSERT_NEAR(together.vectors[9][c], together.vectors[3][c], 1e-5);
}

// Groups of at most two texts split the six into at least three groups, so this also checks that
// results from several groups return to input order.
TEST(EmbedderServiceTest, SmallBatchSettingsGiveTheSameVectors) {
    const auto texts = mixedTexts(6);
    const auto reference = smallService()->embed(texts);
    const auto split = smallService({{"TOMELET_MLX_EMBEDDING_BATCH_SIZE", "2"},
                                     {"TOMELET_MLX_EMBEDDING_BATCH_TOKENS", "20"}})
                           ->embed(texts);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        for (std::size_t c = 0; c < 1024; ++c) ASSERT_NEAR(split.vectors[i][c], reference.vectors[i][c], 1e-5);
    }
}

TEST(EmbedderServiceTest, CreationAndEmbeddingFailures) {
    // Only Error is turned into text; any other exception type escapes and fails the test.
    auto messageOf = [](const std::function<void()>& f) -> std::string {
        try {
            f();
        } catch (const Error& e) {
            return e.description();
        }
        return "no error";
    };
    // The limit is checked while the service is created, since no text is embedded here.
    EXPECT_EQ(messageOf([] { smallService({{"TOMELET_MLX_EMBEDDING_MAX_TOKENS", "4096"}}); }),
              "BGE-M3 corpus policy requires exactly 8192 maximum tokens");
    const std::string offline =
        "offline lock is active, but the BGE-M3 model is not preinstalled; install the full Tomelet app or set "
        "TOMELET_MLX_EMBEDDING_MODEL_PATH";
    // An empty cache folder and no model path make sure that no installed model on the machine is
    // found.
    tomelet::testing::TemporaryDirectory cache;
    const std::map<std::string, std::string> noModel{{"HF_HUB_CACHE", cache.path().string()}};
    // Both variables are set in this case, while the next one sets only the local-files variable.
    // The two must fail with different messages, because only the lock calls for the advice about
    // installing the app.
    auto withLock = noModel;
    withLock["TOMELET_MLX_OFFLINE_LOCK"] = "1";
    withLock["TOMELET_MLX_LOCAL_FILES_ONLY"] = "1";
    EXPECT_EQ(messageOf([&] { makeEmbedderService("mlx-community/bge-m3-mlx-fp16", environmentWith(withLock)); }),
              offline);
    auto localOnly = noModel;
    localOnly["TOMELET_MLX_LOCAL_FILES_ONLY"] = "1";
    const auto hubError =
        messageOf([&] { makeEmbedderService("mlx-community/bge-m3-mlx-fp16", environmentWith(localOnly)); });
    EXPECT_NE(hubError, offline);
    EXPECT_NE(hubError, "no error");
    // With the lock on, a complete local folder loads and the lock plays no part.
    EXPECT_EQ(smallService({{"TOMELET_MLX_OFFLINE_LOCK", "1"}})->embed({"本"}).vectors.size(), 1u);

    // The small width is not noticed at creation; the error appears when embed checks the finished
    // vector, which has 64 values where the other model gives 1024.
    auto tiny = makeEmbedderService(
        "m/tiny", environmentWith({{"TOMELET_MLX_EMBEDDING_MODEL_PATH", (encoderFixtures() / "tiny-model").string()}}));
    EXPECT_EQ(messageOf([&] { tiny->embed({"本を読む"}); }), "unexpected embedding dimension: 64");
    // A failed call leaves the service usable.
    EXPECT_EQ(messageOf([&] { tiny->embed({"本を読む"}); }), "unexpected embedding dimension: 64");
}

TEST(EmbedderServiceTest, TheProgramServesRealRequestsWithTheSmallModel) {
    const auto texts = mixedTexts(3);
    // The blank line after the first request gets no reply, so the input holds three requests and
    // must give exactly three responses. The last request has no id, and its response must not
    // have one either.
    std::string input = "{\"id\":\"0\",\"texts\":" + json::Json(texts).dump() + "}\n\n";
    input += "{\"id\":\"3\",\"texts\":[]}\n";
    input += "{\"texts\":[\"東京\",\"Tokyo\"]}\n";
    const auto result = tomelet::testing::runChild(
        tomelet::testing::binaryPath("tomelet-mlx-embed"),
        {{"serve"}, {{"TOMELET_MLX_EMBEDDING_MODEL_PATH", (encoderFixtures() / "small-model").string()}}, input});
    ASSERT_EQ(result.status, 0) << result.error;
    std::istringstream lines(result.output);
    std::vector<EmbedResponse> responses;
    for (std::string line; std::getline(lines, line);) responses.push_back(json::decode<EmbedResponse>(std::string_view(line)));
    ASSERT_EQ(responses.size(), 3u);
    EXPECT_EQ(responses[0].id, "0");
    EXPECT_EQ(responses[0].dimension, 1024);
    EXPECT_EQ(responses[0].version, "bge-m3-xlm-roberta-cls-l2-v2");
    EXPECT_EQ(responses[0].model, "mlx-community/bge-m3-mlx-fp16");
    // The same three texts go through one direct call, so the program and the service form the
    // same batch and the vectors can be compared exactly.
    const auto direct = smallService()->embed(texts);
    ASSERT_EQ(responses[0].embeddings.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(responses[0].embeddings[i], direct.vectors[i]);  // floats survive the JSON round trip
        EXPECT_EQ(responses[0].inputs->at(i), direct.inputs[i]);
    }
    EXPECT_EQ(responses[1].id, "3");
    EXPECT_TRUE(responses[1].embeddings.empty());
    EXPECT_FALSE(responses[2].id);
    EXPECT_EQ(responses[2].embeddings.size(), 2u);
    EXPECT_NE(responses[2].embeddings[0], responses[2].embeddings[1]);
}

} // namespace
} // namespace tomelet::embed
