/*
 * Packs the characters of a page's lines into one byte string and reads them back. Both append
 * overloads write the same layout, one line a call, and encode calls the first for each line.
 * decodeInto walks the block with a Cursor and takes the number of lines from its caller, as the
 * block doesn't hold it. Writers and reader must change together.
 */
#include "offline/reader_page_characters.h"

#include <bit>
#include <cstdint>

namespace tomelet::ReaderPageCharacters {

namespace {

// Low byte first whatever the machine's own order: 258 becomes 02 01 00 00.
void appendU32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void appendF64(std::string& out, double value) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
}

// Many numbers at once: a page's boxes are most of its block.
void appendF64s(std::string& out, const double* values, std::size_t count) {
    // Here the doubles already lie in memory as appendF64 would write them.
    if constexpr (std::endian::native == std::endian::little) {
        out.append(reinterpret_cast<const char*>(values), count * sizeof(double));
    } else {
        for (std::size_t i = 0; i < count; ++i) appendF64(out, values[i]);
    }
}

// Reads forward through a block; any read past its end fails it for good.
struct Cursor {
    std::string_view bytes;
    std::size_t at = 0;
    bool ok = true;

    const char* take(std::size_t size) {
        // Compared with what is left, because at + size could wrap round; at never passes the end,
        // so the subtraction can't.
        if (!ok || bytes.size() - at < size) {
            ok = false;
            return nullptr;
        }
        const char* data = bytes.data() + at;
        at += size;
        return data;
    }
    std::uint32_t u32() {
        const char* data = take(4);
        // A failed read gives 0, also a valid count, so callers must check ok or let their next
        // take fail.
        if (!data) return 0;
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(static_cast<unsigned char>(data[i])) << (8 * i);
        return value;
    }
    // Checks no bounds and moves nothing: data must point at 8 bytes already taken.
    double f64(const char* data) {
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits |= static_cast<std::uint64_t>(static_cast<unsigned char>(data[i])) << (8 * i);
        return std::bit_cast<double>(bits);
    }
};

} // namespace

void append(std::string& block, const std::vector<OCRCharacter>& characters) {
    // One line holding "a" and "b" takes 4 + 2 * (4 + 1) + 2 * 32 = 78 bytes.
    appendU32(block, static_cast<std::uint32_t>(characters.size()));
    for (const auto& c : characters) {
        appendU32(block, static_cast<std::uint32_t>(c.text.size()));
        block.append(c.text);
    }
    for (const auto& c : characters) {
        const double box[] = {c.x, c.y, c.width, c.height};
        appendF64s(block, box, 4);
    }
}

// Needs exactly four boxes numbers for each text, in the same order, or decodeInto loses its
// place.
void append(std::string& block, const std::vector<std::string_view>& texts, const std::vector<double>& boxes) {
    appendU32(block, static_cast<std::uint32_t>(texts.size()));
    for (const auto text : texts) {
        appendU32(block, static_cast<std::uint32_t>(text.size()));
        block.append(text);
    }
    appendF64s(block, boxes.data(), boxes.size());
}

std::string encode(const std::vector<OCRLine>& lines) {
    std::string block;
    // A line without characters still writes its zero count, which keeps later lines in step.
    for (const auto& line : lines) append(block, line.characters);
    return block;
}

bool decodeInto(std::string_view block, std::vector<OCRLine>& lines) {
    Cursor in{block};
    // Filled aside and moved into lines only at the end, so a failure halfway changes none of
    // them.
    std::vector<std::vector<OCRCharacter>> read(lines.size());
    for (auto& characters : read) {
        // Tested before the resize, so a wrong count can't claim memory the block could never
        // fill: of 80 bytes, 76 remain after the count, and 76 / 36 allows 2 characters.
        const auto count = in.u32();
        // Each character takes at least its length and its box.
        if (!in.ok || count > (block.size() - in.at) / (4 + 32)) return false;
        characters.resize(count);
        for (auto& c : characters) {
            const auto size = in.u32();
            const char* data = in.take(size);
            if (!data) return false;
            c.text.assign(data, size);
        }
        const char* boxes = in.take(std::size_t{32} * count);
        if (!boxes) return false;
        for (std::size_t k = 0; k < count; ++k) {
            auto& c = characters[k];
            const char* box = boxes + 32 * k;
            c.x = in.f64(box);
            c.y = in.f64(box + 8);
            c.width = in.f64(box + 16);
            c.height = in.f64(box + 24);
        }
    }
    // Bytes left over mean the block was packed from more lines than these.
    if (!in.ok || in.at != block.size()) return false;
    for (std::size_t i = 0; i < lines.size(); ++i) lines[i].characters = std::move(read[i]);
    return true;
}

} // namespace tomelet::ReaderPageCharacters
