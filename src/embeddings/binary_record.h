// A compact binary form for what the reader derives from a book and keeps
// on disk: little-endian numbers, length-prefixed texts, and a sealed file
// whose first line names its kind and whose last 16 bytes are the XXH3 of
// all before them, so a file cut short, damaged or of another kind reads as
// nothing instead of as a wrong value (see sealed_record.h).
#pragma once

#include "platform/core/sealed_record.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tomelet::binary {

class Writer {
public:
    void u8(std::uint8_t value) { out_.push_back(static_cast<char>(value)); }
    void u64(std::uint64_t value);
    void i64(std::int64_t value) { u64(static_cast<std::uint64_t>(value)); }
    void f64(double value);
    void text(std::string_view value);
    // A count, then that many numbers of one type (unsigned integers or
    // doubles) one after another: what a long array is written as.
    template <class Number>
    void numbers(const std::vector<Number>& values) {
        u64(values.size());
        raw(values.data(), values.size());
    }
    // Numbers without their count, when the reader knows it.
    template <class Number>
    void raw(const Number* values, std::size_t count);
    std::string take() && { return std::move(out_); }

private:
    std::string out_;
};

// Reads what a Writer wrote, in the same order. A read past the end, or a
// count larger than the bytes left could hold, fails the reader: that read
// and every later one give zero or empty, and ok() stays false.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}
    std::uint8_t u8();
    std::uint64_t u64();
    std::int64_t i64() { return static_cast<std::int64_t>(u64()); }
    double f64();
    std::string text();
    // A count of things each at least `minimumBytes` long: zero (and the
    // reader failed) when the bytes left can't hold that many.
    std::size_t count(std::size_t minimumBytes);
    // What Writer::numbers wrote.
    template <class Number>
    std::vector<Number> numbers() {
        std::vector<Number> values(count(sizeof(Number)));
        raw(values.data(), values.size());
        return values;
    }
    template <class Number>
    void raw(Number* values, std::size_t count);
    // The next `size` bytes as they stand, for a caller that reads them
    // later (the view lives as long as the bytes read).
    std::string_view bytes(std::size_t size) {
        const char* data = nullptr;
        if (size > bytes_.size() - position_ || !take(size, data)) {
            ok_ = false;
            return {};
        }
        return {data, size};
    }
    bool ok() const { return ok_; }
    bool atEnd() const { return ok_ && position_ == bytes_.size(); }
    void fail() { ok_ = false; }

private:
    bool take(std::size_t size, const char*& data);
    std::string_view bytes_;
    std::size_t position_ = 0;
    bool ok_ = true;
};

namespace detail {
template <class Number>
using Bits = std::conditional_t<sizeof(Number) == 8, std::uint64_t,
                                std::conditional_t<sizeof(Number) == 4, std::uint32_t,
                                                   std::conditional_t<sizeof(Number) == 2, std::uint16_t, std::uint8_t>>>;
template <class Number>
constexpr bool isPlainNumber = (std::is_unsigned_v<Number> || std::is_same_v<Number, double>) && sizeof(Bits<Number>) == sizeof(Number);
} // namespace detail

template <class Number>
void Writer::raw(const Number* values, std::size_t count) {
    static_assert(detail::isPlainNumber<Number>);
    if constexpr (std::endian::native == std::endian::little) {
        out_.append(reinterpret_cast<const char*>(values), count * sizeof(Number));
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            const auto bits = std::bit_cast<detail::Bits<Number>>(values[i]);
            for (std::size_t b = 0; b < sizeof bits; ++b) out_.push_back(static_cast<char>((bits >> (8 * b)) & 0xFF));
        }
    }
}

template <class Number>
void Reader::raw(Number* values, std::size_t count) {
    static_assert(detail::isPlainNumber<Number>);
    const char* data = nullptr;
    if (count > (bytes_.size() - position_) / sizeof(Number) || !take(count * sizeof(Number), data)) {
        ok_ = false;
        std::fill(values, values + count, Number{});
        return;
    }
    if constexpr (std::endian::native == std::endian::little) {
        // An empty run may come with no storage at all (an empty vector's
        // data()), which memcpy must not be given even for no bytes.
        if (count != 0) std::memcpy(values, data, count * sizeof(Number));
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            detail::Bits<Number> bits = 0;
            for (std::size_t b = 0; b < sizeof bits; ++b) {
                bits |= static_cast<detail::Bits<Number>>(static_cast<unsigned char>(data[i * sizeof bits + b])) << (8 * b);
            }
            values[i] = std::bit_cast<Number>(bits);
        }
    }
}

// A box of anything with x, y, width and height (a line's, a character's, a
// rectangle), as four numbers.
template <class Boxed>
void writeBox(Writer& out, const Boxed& b) {
    out.f64(b.x);
    out.f64(b.y);
    out.f64(b.width);
    out.f64(b.height);
}

// A text that may be missing: a presence byte, then the text.
inline void writeOptionalText(Writer& out, const std::optional<std::string>& text) {
    out.u8(text ? 1 : 0);
    if (text) out.text(*text);
}

inline std::optional<std::string> readOptionalText(Reader& in) {
    const auto present = in.u8();
    if (present > 1) in.fail();
    if (present != 1) return std::nullopt;
    return in.text();
}

template <class Boxed>
void readBox(Reader& in, Boxed& b) {
    b.x = in.f64();
    b.y = in.f64();
    b.width = in.f64();
    b.height = in.f64();
}

// Many boxes, with their count, as four numbers each.
template <class Boxed>
void writeBoxes(Writer& out, const std::vector<Boxed>& boxes) {
    std::vector<double> values;
    values.reserve(boxes.size() * 4);
    for (const auto& b : boxes) values.insert(values.end(), {b.x, b.y, b.width, b.height});
    out.u64(boxes.size());
    out.raw(values.data(), values.size());
}

template <class Boxed>
std::vector<Boxed> readBoxes(Reader& in) {
    const auto n = in.count(4 * sizeof(double));
    std::vector<double> values(n * 4);
    in.raw(values.data(), values.size());
    std::vector<Boxed> boxes(n);
    for (std::size_t i = 0; i < n; ++i) {
        boxes[i].x = values[4 * i];
        boxes[i].y = values[4 * i + 1];
        boxes[i].width = values[4 * i + 2];
        boxes[i].height = values[4 * i + 3];
    }
    return boxes;
}

} // namespace tomelet::binary
