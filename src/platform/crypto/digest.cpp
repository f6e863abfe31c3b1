/*
 * Hashes bytes with nettle and writes the result as hex or base64. A Digest owns one
 * heap-allocated state, and algorithm_ decides which union member every call uses, so the two must
 * travel together. The string and file helpers run the same sequence: construct, update, finish
 * once.
 */
#include "platform/crypto/digest.h"

#include "platform/core/error.h"

// Nettle, not OpenSSL's EVP: the first EVP digest of a process loads the
// configuration file and fetches a provider, 1-2 ms that a short command
// spends before it hashes a byte. Nettle's state is plain memory, and it
// hashes nearly as fast (both use the processor's SHA instructions; 4.9 MB
// took 3.8 ms against OpenSSL's 3.5 ms on the development machine).
#include <nettle/base64.h>
#include <nettle/md5.h>
#include <nettle/sha2.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>

namespace tomelet::crypto {

namespace {

// Both contexts share storage, and only the one matching the algorithm is initialised.
struct State {
    union {
        sha256_ctx sha256;
        md5_ctx md5;
    };
};

State* stateOf(void* context) { return static_cast<State*>(context); }

} // namespace

Digest::Digest(Algorithm algorithm) : algorithm_(algorithm), context_(new State) {
    if (algorithm_ == Algorithm::sha256) {
        sha256_init(&stateOf(context_)->sha256);
    } else {
        md5_init(&stateOf(context_)->md5);
    }
}

Digest::~Digest() { delete stateOf(context_); }

// The moved-from digest is left with a null context: it may be destroyed or assigned to, but
// update() and finish() would dereference null.
Digest::Digest(Digest&& other) noexcept : algorithm_(other.algorithm_), context_(other.context_) {
    other.context_ = nullptr;
}

// Swapping hands this object's old state to `other`, whose destructor frees it.
Digest& Digest::operator=(Digest&& other) noexcept {
    std::swap(algorithm_, other.algorithm_);
    std::swap(context_, other.context_);
    return *this;
}

void Digest::update(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    if (algorithm_ == Algorithm::sha256) {
        sha256_update(&stateOf(context_)->sha256, size, bytes);
    } else {
        md5_update(&stateOf(context_)->md5, size, bytes);
    }
}

Bytes Digest::finish() {
    if (algorithm_ == Algorithm::sha256) {
        Bytes out(SHA256_DIGEST_SIZE);
        sha256_digest(&stateOf(context_)->sha256, out.size(), out.data());
        return out;
    }
    Bytes out(MD5_DIGEST_SIZE);
    md5_digest(&stateOf(context_)->md5, out.size(), out.data());
    return out;
}

Bytes digest(Algorithm algorithm, std::string_view data) {
    Digest d(algorithm);
    d.update(data);
    return d.finish();
}

Bytes digestOfFile(Algorithm algorithm, const std::filesystem::path& path) {
    // The "e" opens the file close-on-exec, so a program started meanwhile doesn't inherit the
    // descriptor. The unique_ptr closes it on the throwing paths too.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rbe"), &std::fclose);
    if (!file) throw FileError::fromErrno(errno, path.string(), false);
    Digest d(algorithm);
    std::vector<char> chunk(1 << 20);
    for (;;) {
        std::size_t n = std::fread(chunk.data(), 1, chunk.size(), file.get());
        if (n > 0) d.update(chunk.data(), n);
        // fread comes back short only at the end or on an error, and ferror tells which. A file of
        // exactly 1 MiB fills the first read and ends with a second one of 0 bytes.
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
        // High four bits first, so 0xa7 becomes "a7".
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0f]);
    }
    return out;
}

std::string base64(const Bytes& bytes) {
    // Four characters for every three bytes, rounded up: the 16 bytes of an MD5 give 24, the last
    // two being "=". The raw encoder adds no terminator, so the length fits exactly.
    std::string out(BASE64_ENCODE_RAW_LENGTH(bytes.size()), '\0');
    base64_encode_raw(out.data(), bytes.size(), bytes.data());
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
// Encodes the 16 raw bytes, not their hex text.
std::string md5Base64(std::string_view data) { return base64(digest(Algorithm::md5, data)); }
std::string md5Base64OfFile(const std::filesystem::path& path) { return base64(digestOfFile(Algorithm::md5, path)); }

} // namespace tomelet::crypto
