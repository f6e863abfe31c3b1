// Small encoders the development backend needs: digests, HMAC, base64 forms,
// percent-decoding and random identifiers.
#pragma once

#include <string>
#include <string_view>

namespace devbackend {

std::string sha256Hex(std::string_view bytes);
std::string hmacSHA256(std::string_view key, std::string_view message);
std::string base64(std::string_view bytes);
std::string base64URL(std::string_view bytes);
// Decodes the URL-safe form without padding; empty on malformed input.
bool decodeBase64URL(std::string_view text, std::string& out);
// Decodes %XX escapes; false on a malformed escape.
bool percentDecode(std::string_view text, std::string& out);
// URL form values ("a=b&c=d", "+" as blank).
std::string formValue(std::string_view body, std::string_view name);
// Random bytes as lowercase hex.
std::string randomHex(std::size_t bytes);
// Current UTC time as ISO-8601 with milliseconds.
std::string nowISO8601();
long long nowSeconds();

} // namespace devbackend
