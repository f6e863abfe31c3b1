// SHA-256 and MD5 digests (streaming, of a string, of a file) and the hex and
// base64 forms they are exchanged in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tomelet::crypto {

enum class Algorithm { sha256, md5 };

using Bytes = std::vector<std::uint8_t>;

// A digest fed piece by piece. finish() may be called once.
class Digest {
public:
    explicit Digest(Algorithm algorithm);
    ~Digest();
    Digest(Digest&& other) noexcept;
    Digest& operator=(Digest&& other) noexcept;
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;

    void update(const void* data, std::size_t size);
    void update(std::string_view data) { update(data.data(), data.size()); }
    Bytes finish();

private:
    Algorithm algorithm_;
    void* context_;  // the algorithm's state (nettle's)
};

Bytes digest(Algorithm algorithm, std::string_view data);
// Reads the file in pieces, so memory stays bounded. Throws FileError.
Bytes digestOfFile(Algorithm algorithm, const std::filesystem::path& path);

// Lowercase hexadecimal.
std::string hexString(const Bytes& bytes);
// Standard base64 with padding.
std::string base64(const Bytes& bytes);

std::string sha256Hex(std::string_view data);
// Whether `text` has the form of a SHA-256 digest in hexadecimal (64 digits,
// either case): the only form a digest from outside may take to name a file.
bool isSHA256Hex(std::string_view text) noexcept;
std::string sha256HexOfFile(const std::filesystem::path& path);
std::string md5Hex(std::string_view data);
// The form upload targets check a body against (Content-MD5).
std::string md5Base64(std::string_view data);
std::string md5Base64OfFile(const std::filesystem::path& path);

} // namespace tomelet::crypto
