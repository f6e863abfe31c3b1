// The records on the sidecar's standard streams: one JSON object per line,
// requests in, responses (or per-request errors) out.
#pragma once

#include "model/json_codec.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tomelet::json {

// 32-bit floats travel as the shortest decimal that reads back as the same
// float. NaN and infinity pass through here and are refused by the writer.
template <>
struct Codec<float> {
    static float read(const Reader& r);
    static Json write(float v);
};

} // namespace tomelet::json

namespace tomelet::embed {

// The token accounting of one input text.
struct EmbeddingInputMetadata {
    std::int64_t originalTokens = 0;
    std::int64_t embeddedTokens = 0;
    bool truncated = false;
    std::int64_t maximumTokens = 0;

    // Built from the counted tokens and the limit; the rest follows.
    static EmbeddingInputMetadata make(std::int64_t countedTokens, std::int64_t maximumTokens);

    static EmbeddingInputMetadata fromJSON(const json::Reader& r);
    json::Json toJSON() const;
    bool operator==(const EmbeddingInputMetadata&) const = default;
};

struct EmbedRequest {
    std::optional<std::string> id;
    std::vector<std::string> texts;

    static EmbedRequest fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

struct EmbedResponse {
    std::optional<std::string> id;
    std::string provider;
    std::string model;
    std::int64_t dimension = 0;
    std::string version;
    std::vector<std::vector<float>> embeddings;
    std::optional<std::vector<EmbeddingInputMetadata>> inputs;

    static EmbedResponse fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

struct ErrorResponse {
    std::optional<std::string> id;
    std::string error;

    static ErrorResponse fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

// One compact line of JSON, without the line feed; throws EncodingError when
// a number isn't finite.
std::string encodeLine(const json::Json& value);

} // namespace tomelet::embed
