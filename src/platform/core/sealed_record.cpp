#include "platform/core/sealed_record.h"

#include <cstdint>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace tomelet::binary {

namespace {

constexpr std::size_t kChecksumBytes = 16;

void appendLittleEndian(std::string& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The 128-bit XXH3 of the bytes. The check is against damage (a file cut
// short, a flipped bit), as no checksum beside the bytes could be against a
// writer: SHA-256 of a long book's search index cost its reopen a pass over
// a hundred megabytes at a fraction of the speed.
std::string checksum(std::string_view data) {
    const XXH128_hash_t hash = XXH3_128bits(data.data(), data.size());
    std::string out;
    appendLittleEndian(out, hash.low64);
    appendLittleEndian(out, hash.high64);
    return out;
}

} // namespace

std::string seal(std::string_view kind, std::string_view body) {
    std::string file;
    file.reserve(kind.size() + 1 + body.size() + kChecksumBytes);
    file.append(kind);
    file.push_back('\n');
    file.append(body);
    file += checksum(file);
    return file;
}

std::optional<std::string_view> unseal(std::string_view file, std::string_view kind) {
    const std::size_t head = kind.size() + 1;
    if (file.size() < head + kChecksumBytes) return std::nullopt;
    if (file.substr(0, kind.size()) != kind || file[kind.size()] != '\n') return std::nullopt;
    const auto sealed = file.substr(0, file.size() - kChecksumBytes);
    if (checksum(sealed) != file.substr(sealed.size())) return std::nullopt;
    return sealed.substr(head);
}

} // namespace tomelet::binary
