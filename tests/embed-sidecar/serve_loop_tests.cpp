// The program as a child process: modes, the serve loop's one line per
// request, the fatal-error exit, and a request stream larger than the pipes.
#include "child_run.h"
#include "embed-sidecar/embed_protocol.h"
#include "platform/core/text.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

using namespace tomelet;
using namespace tomelet::embed;
using namespace tomelet::testing;

namespace {

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) out.push_back(line);
    return out;
}

json::Json parsed(const std::string& line) { return json::parse(line); }

// The testing program with no local model and the settings at their defaults.
ChildResult serve(std::string input, std::map<std::string, std::optional<std::string>> env = {},
                  std::vector<std::string> arguments = {"serve"}) {
    env.emplace("TOMELET_MLX_EMBEDDING_MODEL_PATH", std::nullopt);
    env.emplace("TOMELET_MLX_EMBEDDING_MODEL_ID", std::nullopt);
    env.emplace("TOMELET_MLX_EMBEDDING_MAX_TOKENS", std::nullopt);
    return runChild(testingEmbedProgram(), {std::move(arguments), std::move(env), std::move(input)});
}

} // namespace

TEST(ServeLoop, answersEveryNonBlankLineInOrder) {
    const std::string input =
        "\n   \n"
        "{\"id\":\"a\",\"texts\":[\"x\"]}\r\n"
        "\t\r\n"
        "{\"texts\":[\"long\",\"x\",\"long\"],\"other\":true}\n"
        "{\"id\":5,\"texts\":[]}\n"
        "not json\n"
        "{\"id\":\"f\",\"texts\":[\"ok\",\"fail\"]}\n"
        "{\"id\":\"n\",\"texts\":[\"nan\"]}\n"
        "{\"id\":null,\"texts\":[\"\xff\"]}\n"
        "{\"id\":\"\",\"texts\":[]}";
    auto result = serve(input);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.error, "");
    auto out = lines(result.output);
    ASSERT_EQ(out.size(), 8u) << result.output;

    auto first = json::decode<EmbedResponse>(std::string_view(out[0]));
    EXPECT_EQ(first.id, "a");
    EXPECT_EQ(first.provider, "mlx");
    EXPECT_EQ(first.model, "mlx-community/bge-m3-mlx-fp16");
    EXPECT_EQ(first.dimension, 1024);
    EXPECT_EQ(first.version, "bge-m3-xlm-roberta-cls-l2-v2");
    ASSERT_EQ(first.embeddings.size(), 1u);
    ASSERT_EQ(first.embeddings[0].size(), 1024u);
    double norm = 0;
    for (float x : first.embeddings[0]) norm += double(x) * x;
    EXPECT_NEAR(std::sqrt(norm), 1.0, 1e-5);
    ASSERT_TRUE(first.inputs);
    EXPECT_EQ(first.inputs->at(0), (EmbeddingInputMetadata{3, 3, false, 8192}));

    // No id key at all, vectors in the order of the texts.
    EXPECT_FALSE(parsed(out[1]).contains("id"));
    auto second = json::decode<EmbedResponse>(std::string_view(out[1]));
    ASSERT_EQ(second.embeddings.size(), 3u);
    EXPECT_EQ(second.embeddings[0], second.embeddings[2]);
    EXPECT_EQ(second.embeddings[1], first.embeddings[0]);
    EXPECT_EQ(second.inputs->at(0).originalTokens, 6);

    // A numeric id and a line that isn't JSON: only the error key.
    for (std::size_t i : {2u, 3u}) {
        auto error = parsed(out[i]);
        EXPECT_EQ(error.size(), 1u) << out[i];
        EXPECT_TRUE(error["error"].is_string());
    }
    // Embedding failures keep the request's id.
    EXPECT_EQ(parsed(out[4]), (json::Json{{"id", "f"}, {"error", "test encoder failure"}}));
    EXPECT_EQ(parsed(out[5])["id"], "n");
    EXPECT_TRUE(parsed(out[5]).contains("error"));
    // Invalid UTF-8 reads as U+FFFD: one three-byte character, five tokens.
    EXPECT_FALSE(parsed(out[6]).contains("id"));
    EXPECT_EQ(json::decode<EmbedResponse>(std::string_view(out[6])).inputs->at(0).originalTokens, 5);
    // The last line has no line feed and an empty id; an empty request is
    // answered with empty lists.
    auto last = parsed(out[7]);
    EXPECT_EQ(last["id"], "");
    EXPECT_EQ(last["embeddings"], json::Json::array());
    EXPECT_EQ(last["inputs"], json::Json::array());
}

// The JSON reader's message quotes the bytes it stopped at, which can cut a
// multibyte character; every line out is still valid UTF-8 JSON.
TEST(ServeLoop, errorLinesAreValidUTF8WhateverCameIn) {
    const std::vector<std::string> inputs{
        "\xef\xbd\x9b\"id\":\"a\"}",  // a fullwidth brace
        "{\"id\":\"a\",\"texts\":[\"x\"]\xe3\x81\x82}",
        "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e",
        "{\"texts\":[\xe3\x81\x82]}",
        "\xf0\x9f\x98\x80\xf0\x9f\x98\x80",
        "{\"id\":\"\xe3\x81\",\"texts\":1}",
    };
    std::string input;
    for (const auto& line : inputs) input += line + "\n";
    auto result = serve(input);
    EXPECT_EQ(result.status, 0) << result.error;
    auto out = lines(result.output);
    ASSERT_EQ(out.size(), inputs.size()) << result.output;
    for (std::size_t i = 0; i < out.size(); ++i) {
        EXPECT_TRUE(text::isValidUTF8(out[i])) << i << ": " << out[i];
        EXPECT_TRUE(parsed(out[i]).contains("error")) << out[i];
    }
}

TEST(ServeLoop, emptyInputAndDefaultModeGiveNoOutput) {
    auto empty = serve("");
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.output, "");
    auto noArgument = serve("{\"id\":\"1\",\"texts\":[]}\n", {}, {});
    EXPECT_EQ(noArgument.status, 0);
    EXPECT_EQ(parsed(noArgument.output)["id"], "1");
    // Arguments after the mode are ignored.
    auto extra = serve("", {}, {"serve", "more"});
    EXPECT_EQ(extra.status, 0);
}

TEST(ServeLoop, modeWordsAreExact) {
    auto result = serve("{\"id\":\"1\",\"texts\":[]}\n", {}, {"Serve"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.error, "[tomelet-mlx] unknown mode: Serve\n");
}

TEST(ServeLoop, modelIdentifierIsReportedUnchanged) {
    auto custom = serve("{\"texts\":[]}\n", {{"TOMELET_MLX_EMBEDDING_MODEL_ID", "ns/other"}});
    EXPECT_EQ(parsed(custom.output)["model"], "ns/other");
    auto empty = serve("{\"texts\":[]}\n", {{"TOMELET_MLX_EMBEDDING_MODEL_ID", ""}});
    EXPECT_EQ(parsed(empty.output)["model"], "");
}

TEST(ServeLoop, maximumTokenPolicyIsFatalBeforeAnyRequest) {
    for (const char* value : {"4096", ""}) {
        for (auto program : {binaryPath("tomelet-mlx-embed"), testingEmbedProgram()}) {
            auto result = runChild(program, {{"serve"},
                                             {{"TOMELET_MLX_EMBEDDING_MAX_TOKENS", value},
                                              {"TOMELET_MLX_EMBEDDING_MODEL_PATH", std::nullopt}},
                                             "{\"id\":\"1\",\"texts\":[]}\n"});
            EXPECT_EQ(result.status, 1) << program;
            EXPECT_EQ(result.output, "");
            EXPECT_EQ(result.error,
                      "[tomelet-mlx] BGE-M3 corpus policy requires exactly 8192 maximum tokens\n");
        }
    }
    auto accepted = serve("{\"texts\":[]}\n", {{"TOMELET_MLX_EMBEDDING_MAX_TOKENS", "8192"}});
    EXPECT_EQ(accepted.status, 0);
    EXPECT_EQ(lines(accepted.output).size(), 1u);
}

TEST(ServeLoop, probeEmbedsTheFixedText) {
    auto result = serve("", {}, {"probe"});
    EXPECT_EQ(result.status, 0);
    auto out = lines(result.output);
    ASSERT_EQ(out.size(), 1u);
    auto probe = json::decode<EmbedResponse>(std::string_view(out[0]));
    EXPECT_EQ(probe.id, "probe");
    ASSERT_EQ(probe.embeddings.size(), 1u);
    EXPECT_EQ(probe.embeddings[0].size(), 1024u);
    EXPECT_EQ(probe.inputs->at(0).originalTokens, 15);  // "tomelet probe" and the two markers
}

TEST(ServeLoop, realProgramWithoutAModelFailsBeforeAnswering) {
    // No local model, an empty cache and cache-only loading: whatever this
    // build's encoder is, the program must fail and never answer.
    TemporaryDirectory cache;
    auto result = runChild(binaryPath("tomelet-mlx-embed"),
                           {{"serve"},
                            {{"TOMELET_MLX_EMBEDDING_MODEL_PATH", std::nullopt},
                             {"TOMELET_MLX_EMBEDDING_MAX_TOKENS", std::nullopt},
                             {"TOMELET_MLX_LOCAL_FILES_ONLY", "1"},
                             {"HF_HUB_CACHE", cache.path().string()},
                             {"HF_ENDPOINT", "http://127.0.0.1:1"}},
                            "{\"texts\":[]}\n"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, "");
    EXPECT_TRUE(result.error.starts_with("[tomelet-mlx] ")) << result.error;
    EXPECT_TRUE(result.error.ends_with("\n"));
}

TEST(ServeLoop, incompleteModelFolderIsFatal) {
    TemporaryDirectory folder;
    for (auto program : {binaryPath("tomelet-mlx-embed"), testingEmbedProgram()}) {
        auto result = runChild(program, {{"serve"}, {{"TOMELET_MLX_EMBEDDING_MODEL_PATH", folder.path().string() + "/./"}}, ""});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(result.error,
                  "[tomelet-mlx] preinstalled BGE-M3 model is incomplete: " + folder.path().string() + "\n");
    }
}

// A peer that writes every request before reading any response must not
// deadlock the program once both pipes are full.
TEST(ServeLoop, keepsReadingWhileTheOutputPipeIsFull) {
    std::string input;
    constexpr int kRequests = 20000;
    for (int i = 0; i < kRequests; ++i) input += "{\"id\":\"" + std::to_string(i) + "\",\"texts\":[]}\n";
    input += "{\"id\":\"v\",\"texts\":[\"a\",\"b\"]}\n";
    ASSERT_GT(input.size(), 4u << 16);
    auto result = runChild(testingEmbedProgram(), {{"serve"},
                                                   {{"TOMELET_MLX_EMBEDDING_MODEL_PATH", std::nullopt},
                                                    {"TOMELET_MLX_EMBEDDING_MAX_TOKENS", std::nullopt}},
                                                   input,
                                                   /*writeAllBeforeReading=*/true});
    ASSERT_TRUE(result.inputDrained) << "the program stopped reading its input";
    EXPECT_EQ(result.status, 0);
    auto out = lines(result.output);
    ASSERT_EQ(out.size(), std::size_t(kRequests) + 1);
    for (int i = 0; i < kRequests; i += 997) EXPECT_EQ(parsed(out[i])["id"], std::to_string(i));
    EXPECT_EQ(parsed(out.back())["embeddings"].size(), 2u);
}
