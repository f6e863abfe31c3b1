#include "platform/crypto/digest.h"

#include "platform/core/error.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

namespace tomelet::crypto {

namespace {

EVP_MD_CTX* contextOf(void* context) { return static_cast<EVP_MD_CTX*>(context); }

// Failures of OpenSSL here mean memory ran out or the library is broken.
[[noreturn]] void fail(const char* what) { throw ForeignError("OpenSSL", std::string(what) + " failed"); }

} // namespace

Digest::Digest(Algorithm algorithm) : context_(EVP_MD_CTX_new()) {
    if (!context_) fail("EVP_MD_CTX_new");
    const EVP_MD* md = algorithm == Algorithm::sha256 ? EVP_sha256() : EVP_md5();
    if (EVP_DigestInit_ex(contextOf(context_), md, nullptr) != 1) {
        EVP_MD_CTX_free(contextOf(context_));
        fail("EVP_DigestInit_ex");
    }
}

Digest::~Digest() {
    if (context_) EVP_MD_CTX_free(contextOf(context_));
}

Digest::Digest(Digest&& other) noexcept : context_(other.context_) { other.context_ = nullptr; }

Digest& Digest::operator=(Digest&& other) noexcept {
    std::swap(context_, other.context_);
    return *this;
}

void Digest::update(const void* data, std::size_t size) {
    if (EVP_DigestUpdate(contextOf(context_), data, size) != 1) fail("EVP_DigestUpdate");
}

Bytes Digest::finish() {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(contextOf(context_), out.data(), &size) != 1) fail("EVP_DigestFinal_ex");
    out.resize(size);
    return out;
}

Bytes digest(Algorithm algorithm, std::string_view data) {
    Digest d(algorithm);
    d.update(data);
    return d.finish();
}

Bytes digestOfFile(Algorithm algorithm, const std::filesystem::path& path) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rbe"), &std::fclose);
    if (!file) throw FileError::fromErrno(errno, path.string(), false);
    Digest d(algorithm);
    std::vector<char> chunk(1 << 20);
    for (;;) {
        std::size_t n = std::fread(chunk.data(), 1, chunk.size(), file.get());
        if (n > 0) d.update(chunk.data(), n);
        if (n < chunk.size()) {
            if (std::ferror(file.get())) throw FileError::fromErrno(errno ? errno : EIO, path.string(), false);
            break;
        }
    }
    return d.finish();
}

std::string hexString(const Bytes& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (auto b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0f]);
    }
    return out;
}

std::string base64(const Bytes& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

bool isSHA256Hex(std::string_view text) noexcept {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

std::string sha256Hex(std::string_view data) { return hexString(digest(Algorithm::sha256, data)); }
std::string sha256HexOfFile(const std::filesystem::path& path) {
    return hexString(digestOfFile(Algorithm::sha256, path));
}
std::string md5Hex(std::string_view data) { return hexString(digest(Algorithm::md5, data)); }
std::string md5Base64(std::string_view data) { return base64(digest(Algorithm::md5, data)); }
std::string md5Base64OfFile(const std::filesystem::path& path) { return base64(digestOfFile(Algorithm::md5, path)); }

} // namespace tomelet::crypto
