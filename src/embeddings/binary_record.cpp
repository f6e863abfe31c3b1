/*
 * Turns numbers and texts into little-endian bytes and back; doubles and text lengths travel as
 * 64-bit integers, and the reads here all pass one bounds check whose failure sticks.
 */
#include "embeddings/binary_record.h"

#include <bit>
#include <cstring>

namespace tomelet::binary {

namespace {

void appendLittleEndian(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::uint64_t littleEndian(const char* data, int bytes) {
    std::uint64_t value = 0;
    // Without the step through unsigned char, a byte such as 0xFF would sign-extend where char is
    // signed and set every higher bit.
    for (int i = 0; i < bytes; ++i) value |= static_cast<std::uint64_t>(static_cast<unsigned char>(data[i])) << (8 * i);
    return value;
}

} // namespace

void Writer::u64(std::uint64_t value) { appendLittleEndian(out_, value, 8); }

void Writer::f64(double value) { u64(std::bit_cast<std::uint64_t>(value)); }

void Writer::text(std::string_view value) {
    u64(value.size());
    out_.append(value);
}

bool Reader::take(std::size_t size, const char*& data) {
    // position_ never passes the end, so this subtraction can't wrap, while position_ + size
    // could.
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
    // Compared at 64 bits, before the cast below could shorten the length where size_t is
    // narrower.
    if (size > bytes_.size()) ok_ = false;
    if (!take(static_cast<std::size_t>(size), data)) return {};
    return std::string(data, static_cast<std::size_t>(size));
}

std::size_t Reader::count(std::size_t minimumBytes) {
    const auto n = u64();
    if (!ok_) return 0;
    const auto left = bytes_.size() - position_;
    // Dividing avoids overflow in n * minimumBytes: with 100 bytes left and 32 each, 3 passes and
    // 4 fails.
    if (minimumBytes > 0 && n > left / minimumBytes) {
        ok_ = false;
        return 0;
    }
    return static_cast<std::size_t>(n);
}

} // namespace tomelet::binary
