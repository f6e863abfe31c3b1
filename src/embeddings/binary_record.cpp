/*
 * Turns numbers and texts into bytes and back, and wraps a finished body in its kind and a
 * checksum. Whole numbers, doubles and text lengths here all pass through one pair of
 * little-endian helpers, so the bytes don't depend on the machine. The reading methods share one
 * position and one failure flag, so a caller can read a whole record and ask ok() once at the end.
 */
#include "embeddings/binary_record.h"

#include <bit>
#include <cstring>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace tomelet::binary {

namespace {

constexpr std::size_t kChecksumBytes = 16;

// Lowest byte first: 0x0102 in 8 bytes becomes 02 01 and six zeros.
void appendLittleEndian(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::uint64_t littleEndian(const char* data, int bytes) {
    std::uint64_t value = 0;
    // Without the unsigned char step, a byte from 0x80 up would be sign-extended where char is
    // signed and set every higher bit.
    for (int i = 0; i < bytes; ++i) value |= static_cast<std::uint64_t>(static_cast<unsigned char>(data[i])) << (8 * i);
    return value;
}

// The 128-bit XXH3 of the bytes. The check is against damage (a file cut
// short, a flipped bit), as no checksum beside the bytes could be against a
// writer: SHA-256 of a long book's search index cost its reopen a pass over
// a hundred megabytes at a fraction of the speed.
std::string checksum(std::string_view data) {
    const XXH128_hash_t hash = XXH3_128bits(data.data(), data.size());
    std::string out;
    appendLittleEndian(out, hash.low64, 8);
    appendLittleEndian(out, hash.high64, 8);
    return out;
}

} // namespace

void Writer::u64(std::uint64_t value) { appendLittleEndian(out_, value, 8); }

void Writer::f64(double value) { u64(std::bit_cast<std::uint64_t>(value)); }

void Writer::text(std::string_view value) {
    u64(value.size());
    out_.append(value);
}

bool Reader::take(std::size_t size, const char*& data) {
    // Subtracting can't wrap, as position_ never passes the end; position_ + size could, for a
    // huge size from a damaged file.
    if (!ok_ || bytes_.size() - position_ < size) {
        ok_ = false;
        return false;
    }
    data = bytes_.data() + position_;
    position_ += size;
    return true;
}

std::uint8_t Reader::u8() {
    const char* data = nullptr;
    return take(1, data) ? static_cast<std::uint8_t>(*data) : 0;
}

std::uint64_t Reader::u64() {
    const char* data = nullptr;
    return take(8, data) ? littleEndian(data, 8) : 0;
}

double Reader::f64() { return std::bit_cast<double>(u64()); }

std::string Reader::text() {
    const auto size = u64();
    const char* data = nullptr;
    // Tested before the cast to size_t, which on a 32-bit machine would turn a length of 2^32 + 1
    // into 1.
    if (size > bytes_.size()) ok_ = false;
    if (!take(static_cast<std::size_t>(size), data)) return {};
    return std::string(data, static_cast<std::size_t>(size));
}

std::size_t Reader::count(std::size_t minimumBytes) {
    const auto n = u64();
    if (!ok_) return 0;
    const auto left = bytes_.size() - position_;
    // Divides because n * minimumBytes could overflow. With 40 bytes left and 8 per item, 5 passes
    // and 6 fails.
    if (minimumBytes > 0 && n > left / minimumBytes) {
        ok_ = false;
        return 0;
    }
    return static_cast<std::size_t>(n);
}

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
    // A view into the caller's bytes, not a copy: valid only while those live.
    return sealed.substr(head);
}

} // namespace tomelet::binary
