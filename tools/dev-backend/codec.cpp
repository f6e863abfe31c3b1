/*
 * Thin conversions between raw bytes and text forms, with OpenSSL, httplib and the project's own
 * library doing the actual work. Binary data travels in std::string throughout, so a result may
 * hold zero bytes and its size is what counts. The URL-safe pair is built on the standard base64
 * pair by swapping two characters and handling the padding. Decoders report bad input by returning
 * false with an empty output, while randomHex and storedJSON throw.
 */
#include "codec.h"

#include "platform/core/bounded_json.h"
#include "platform/crypto/digest.h"
#include "platform/http/url.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <chrono>
#include <ctime>
#include <stdexcept>

namespace devbackend {

namespace {

tomelet::crypto::Bytes bytesOf(std::string_view text) { return tomelet::crypto::Bytes(text.begin(), text.end()); }

} // namespace

std::string sha256Hex(std::string_view bytes) { return tomelet::crypto::sha256Hex(bytes); }

// Returns the 32 raw digest bytes, not hex, so the result has to be encoded before it goes into
// text.
std::string hmacSHA256(std::string_view key, std::string_view message) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &length);
    return std::string(reinterpret_cast<char*>(digest), length);
}

std::string base64(std::string_view bytes) { return tomelet::crypto::base64(bytesOf(bytes)); }

std::string base64URL(std::string_view bytes) {
    std::string out = base64(bytes);
    while (!out.empty() && out.back() == '=') out.pop_back();
    for (char& c : out) {
        if (c == '+') c = '-';
        else if (c == '/') c = '_';
    }
    return out;
}

// Clears out first, so a failure never leaves an earlier value behind. Empty text is valid and
// gives an empty result.
bool decodeBase64(std::string_view text, std::string& out) {
    out.clear();
    if (text.size() % 4 != 0) return false;
    // Each 4 characters yield 3 bytes before the padding is taken off: "TWE=" decodes to n = 3,
    // one "=" is subtracted, and the 2 bytes "Ma" remain.
    std::string decoded(text.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return false;
    // EVP_DecodeBlock counts the padding as decoded zero bytes.
    std::size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
    decoded.resize(static_cast<std::size_t>(n) - padding);
    out = std::move(decoded);
    return true;
}

bool decodeBase64URL(std::string_view text, std::string& out) {
    if (text.find_first_of("+/=") != std::string_view::npos) {
        out.clear();
        return false;
    }
    std::string standard(text);
    for (char& c : standard) {
        if (c == '-') c = '+';
        else if (c == '_') c = '/';
    }
    // A remainder of 1 is impossible: one character carries 6 bits, less than a byte. Remainders 2
    // and 3 are padded with "==" and "=".
    if (standard.size() % 4 == 1) {
        out.clear();
        return false;
    }
    while (standard.size() % 4 != 0) standard.push_back('=');
    return decodeBase64(standard, out);
}

std::string percentDecode(std::string_view text) { return tomelet::http::percentDecode(text); }

std::string formValue(const std::string& body, const std::string& name) {
    httplib::Params params;
    httplib::detail::parse_query_text(body, params);
    auto found = params.find(name);
    return found == params.end() ? std::string{} : found->second;
}

std::string randomHex(std::size_t bytes) {
    tomelet::crypto::Bytes raw(bytes);
    // Without this check a failed call would hand out the zero-filled buffer as if it were random.
    if (RAND_bytes(raw.data(), static_cast<int>(bytes)) != 1) throw std::runtime_error("no random bytes");
    return tomelet::crypto::hexString(raw);
}

std::string nowISO8601() {
    auto now = std::chrono::system_clock::now();
    // The remainder keeps only the part within the second: 1700000000123 ms gives 123.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
    return buffer;
}

long long nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

nlohmann::json storedJSON(std::string_view text) {
    auto value = tomelet::parseBoundedJSON(text);
    if (value.is_discarded()) throw std::runtime_error("a stored document is not JSON");
    return value;
}

} // namespace devbackend
