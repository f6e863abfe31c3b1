// The generated cover of a book without a cover image: one of three styles,
// chosen from the book's identifier alone so a book keeps its look on every
// launch and every machine.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace tomelet {

class BookCoverArt {
public:
    enum Style : std::uint8_t { ember, paper, back };
    // Every style, in the order the identifier's hash indexes.
    static constexpr std::array<Style, 3> allCases{ember, paper, back};

    constexpr BookCoverArt(Style style) : style_(style) {}
    constexpr operator Style() const { return style_; }

    // The 32-bit FNV-1a hash of the identifier's UTF-8 bytes, modulo 3, as
    // an index into allCases: "abc" is back, "a" and "" paper, "本" ember.
    static BookCoverArt forBookID(std::string_view bookId);

private:
    Style style_;
};

} // namespace tomelet
