// The encodings the development backend speaks: digests and base64 from the
// project's crypto library, form and percent decoding from the HTTP
// libraries, plus the unpadded URL-safe base64 of tokens and signed URLs.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace devbackend {

std::string sha256Hex(std::string_view bytes);
std::string hmacSHA256(std::string_view key, std::string_view message);
std::string base64(std::string_view bytes);
std::string base64URL(std::string_view bytes);
// Decodes the URL-safe form without padding; false on malformed input.
bool decodeBase64URL(std::string_view text, std::string& out);
// Decodes standard base64 with padding; false on malformed input.
bool decodeBase64(std::string_view text, std::string& out);
// Decodes %XX escapes; a malformed escape stays as written.
std::string percentDecode(std::string_view text);
// A value of an URL-encoded form ("a=b&c=d", "+" as blank); empty when absent.
std::string formValue(const std::string& body, const std::string& name);
// Random bytes as lowercase hex.
std::string randomHex(std::size_t bytes);
// Current UTC time as ISO-8601 with milliseconds.
std::string nowISO8601();
long long nowSeconds();
// A JSON document the backend stored itself; throws std::runtime_error when it
// doesn't parse within the nesting bound.
nlohmann::json storedJSON(std::string_view text);

} // namespace devbackend
