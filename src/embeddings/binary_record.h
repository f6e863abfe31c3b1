// A compact binary form for what the reader derives from a book and keeps
// on disk: little-endian numbers, length-prefixed texts, and a sealed file
// whose first line names its kind and whose last 32 bytes are the SHA-256 of
// all before them, so a file cut short, damaged or of another kind reads as
// nothing instead of as a wrong value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tomelet::binary {

class Writer {
public:
    void u8(std::uint8_t value) { out_.push_back(static_cast<char>(value)); }
    void u64(std::uint64_t value);
    void i64(std::int64_t value) { u64(static_cast<std::uint64_t>(value)); }
    void f64(double value);
    void text(std::string_view value);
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
    bool ok() const { return ok_; }
    bool atEnd() const { return ok_ && position_ == bytes_.size(); }
    void fail() { ok_ = false; }

private:
    bool take(std::size_t size, const char*& data);
    std::string_view bytes_;
    std::size_t position_ = 0;
    bool ok_ = true;
};

// A box of anything with x, y, width and height (a line's, a character's, a
// rectangle), as four numbers.
template <class Boxed>
void writeBox(Writer& out, const Boxed& b) {
    out.f64(b.x);
    out.f64(b.y);
    out.f64(b.width);
    out.f64(b.height);
}

template <class Boxed>
void readBox(Reader& in, Boxed& b) {
    b.x = in.f64();
    b.y = in.f64();
    b.width = in.f64();
    b.height = in.f64();
}

// `kind` (one line, no line feed), a line feed, the body and the checksum.
std::string seal(std::string_view kind, std::string_view body);
// The body of a sealed file of `kind`; nothing for any other bytes.
std::optional<std::string_view> unseal(std::string_view file, std::string_view kind);

} // namespace tomelet::binary
