/*
 * Converts the sidecar's request, response, error and token-count records to and from JSON values,
 * and turns a finished value into one line of text. Reading first requires an object and then asks
 * the reader for each key; writing collects the same keys in an ObjectWriter. The records are
 * built by position, so the order of the reads must match the order of the fields in the header.
 * Vector components pass through the float codec, which keeps them as short decimals.
 */
#include "embed-sidecar/embed_protocol.h"

#include "model/json_writer.h"
#include "platform/core/decimal_number.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace tomelet::json {

float Codec<float>::read(const Reader& r) { return static_cast<float>(Codec<double>::read(r)); }

Json Codec<float>::write(float v) {
    // Infinity and NaN have no decimal form to parse back, so they skip the round trip.
    if (!std::isfinite(v)) return static_cast<double>(v);
    // The shortest decimal of the float, read back as a double: the writer's
    // shortest double form of that is the same short decimal.
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
    // For 0.1f the text is 0.1 and the result the double 0.1, where a plain cast would give
    // 0.10000000149011612.
    return parseDecimalNumber(std::string_view(buffer, result.ptr)).value_or(static_cast<double>(v));
}

} // namespace tomelet::json

namespace tomelet::embed {

EmbeddingInputMetadata EmbeddingInputMetadata::make(std::int64_t countedTokens, std::int64_t maximumTokens) {
    // With a limit of 8192, a count of 9000 gives 8192 embedded tokens and truncated true; a count
    // of exactly 8192 isn't truncated.
    return {countedTokens, std::min(countedTokens, maximumTokens), countedTokens > maximumTokens, maximumTokens};
}

EmbeddingInputMetadata EmbeddingInputMetadata::fromJSON(const json::Reader& r) {
    r.requireObject();
    return {r.required<std::int64_t>("originalTokens"), r.required<std::int64_t>("embeddedTokens"),
            r.required<bool>("truncated"), r.required<std::int64_t>("maximumTokens")};
}

json::Json EmbeddingInputMetadata::toJSON() const {
    return json::ObjectWriter()
        .set("originalTokens", originalTokens)
        .set("embeddedTokens", embeddedTokens)
        .set("truncated", truncated)
        .set("maximumTokens", maximumTokens)
        .result();
}

EmbedRequest EmbedRequest::fromJSON(const json::Reader& r) {
    r.requireObject();
    return {r.optional<std::string>("id"), r.required<std::vector<std::string>>("texts")};
}

json::Json EmbedRequest::toJSON() const {
    return json::ObjectWriter().set("id", id).set("texts", texts).result();
}

EmbedResponse EmbedResponse::fromJSON(const json::Reader& r) {
    r.requireObject();
    return {r.optional<std::string>("id"),
            r.required<std::string>("provider"),
            r.required<std::string>("model"),
            r.required<std::int64_t>("dimension"),
            r.required<std::string>("version"),
            r.required<std::vector<std::vector<float>>>("embeddings"),
            r.optional<std::vector<EmbeddingInputMetadata>>("inputs")};
}

json::Json EmbedResponse::toJSON() const {
    return json::ObjectWriter()
        .set("id", id)
        .set("provider", provider)
        .set("model", model)
        .set("dimension", dimension)
        .set("version", version)
        .set("embeddings", embeddings)
        .set("inputs", inputs)
        .result();
}

ErrorResponse ErrorResponse::fromJSON(const json::Reader& r) {
    r.requireObject();
    return {r.optional<std::string>("id"), r.required<std::string>("error")};
}

json::Json ErrorResponse::toJSON() const { return json::ObjectWriter().set("id", id).set("error", error).result(); }

std::string encodeLine(const json::Json& value) {
    // Pretty printing would spread the object over several lines and break the one-object-per-line
    // framing.
    return json::write(value, json::WriteOptions{.pretty = false, .escapeSlashes = false});
}

} // namespace tomelet::embed
