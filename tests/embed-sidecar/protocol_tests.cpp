// The wire records: strict request reading and the response forms.
#include "embed-sidecar/embed_protocol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tomelet;
using namespace tomelet::embed;

TEST(Protocol, requestsReadStrictly) {
    // The unknown key "extra" is ignored, and the repeated text is kept in its place, not merged.
    auto full = json::decode<EmbedRequest>(std::string_view(R"({"id":"7","texts":["a","b","a"],"extra":1})"));
    EXPECT_EQ(full.id, "7");
    EXPECT_EQ(full.texts, (std::vector<std::string>{"a", "b", "a"}));
    // A null id reads as no id, while an empty string is a real id and stays distinct from it.
    EXPECT_FALSE(json::decode<EmbedRequest>(std::string_view(R"({"id":null,"texts":[]})")).id);
    EXPECT_EQ(json::decode<EmbedRequest>(std::string_view(R"({"id":"","texts":[]})")).id, "");

    // Wrong types, a missing or null list, a root that is not an object and text that is not JSON
    // all raise the same exception type, so one handler can catch them.
    for (const char* bad : {R"({"id":5,"texts":[]})", R"({"id":"1"})", R"({"texts":["a",3]})", R"([])",
                            R"({"texts":null})", "not json"}) {
        EXPECT_THROW(json::decode<EmbedRequest>(std::string_view(bad)), json::DecodingError) << bad;
    }
}

TEST(Protocol, metadataFollowsFromCountAndMaximum) {
    // The members are the original count, the kept count, the truncation flag and the maximum.
    // Exactly 8192 tokens is not truncation; 65538 keeps 8192 and sets the flag.
    EXPECT_EQ(EmbeddingInputMetadata::make(10, 8192), (EmbeddingInputMetadata{10, 10, false, 8192}));
    EXPECT_EQ(EmbeddingInputMetadata::make(8192, 8192), (EmbeddingInputMetadata{8192, 8192, false, 8192}));
    EXPECT_EQ(EmbeddingInputMetadata::make(65538, 8192), (EmbeddingInputMetadata{65538, 8192, true, 8192}));
}

TEST(Protocol, responsesRoundTripWithFloatsExact) {
    EmbedResponse response{std::nullopt, "mlx", "m/x", 1024, "v", {{0.1f, -1.0f / 3.0f, 1e-30f, 0.0f}},
                           std::vector<EmbeddingInputMetadata>{EmbeddingInputMetadata::make(3, 8192)}};
    auto line = encodeLine(response.toJSON());
    // The protocol puts one record on each line, so an encoded record must not contain a line
    // feed.
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(line.find("\"id\""), std::string::npos);
    // Floats are written in their short form; 0.1f widened to double would print as
    // 0.10000000149011612. The comparison below is exact, so the short form must still read back
    // to the same float.
    EXPECT_NE(line.find("0.1,"), std::string::npos) << line;
    auto back = json::decode<EmbedResponse>(std::string_view(line));
    EXPECT_EQ(back.embeddings, response.embeddings);
    EXPECT_EQ(back.inputs, response.inputs);
    EXPECT_EQ(back.model, "m/x");

    auto error = json::decode<ErrorResponse>(std::string_view(encodeLine(ErrorResponse{"3", "boom"}.toJSON())));
    EXPECT_EQ(error.id, "3");
    EXPECT_EQ(error.error, "boom");
}

TEST(Protocol, nonFiniteVectorsCannotBeEncoded) {
    EmbedResponse response{"1", "mlx", "m", 1024, "v", {{std::numeric_limits<float>::quiet_NaN()}}, std::nullopt};
    // JSON has no NaN or infinity, so encoding must throw rather than write a substitute.
    EXPECT_THROW(encodeLine(response.toJSON()), json::EncodingError);
    response.embeddings = {{std::numeric_limits<float>::infinity()}};
    EXPECT_THROW(encodeLine(response.toJSON()), json::EncodingError);
}
