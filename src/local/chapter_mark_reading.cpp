/*
 * Finds a misread chapter mark at the start of a line and replaces that one character, in the
 * line's text and in its list of recognized characters. The search runs on UTF-32, where one index
 * is one character of the mark, and the result is converted back to UTF-8.
 */
#include "local/chapter_mark_reading.h"

#include "platform/core/text.h"

#include <algorithm>
#include <optional>
#include <string_view>

namespace tomelet {
namespace {

constexpr std::u32string_view kNumerals = U"一二三四五六七八九十百千〇零壱弐参0123456789０１２３４５６７８９";

bool isNumeral(char32_t c) { return kNumerals.find(c) != std::u32string_view::npos; }

bool isBlank(char32_t c) { return c == U' ' || c == U'\u3000' || c == U'\t'; }

// The index of the "草" to read as "章" among the line's code points, or none.
std::optional<std::size_t> misreadMark(const std::u32string& text) {
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i])) ++i;
    if (i >= text.size() || text[i] != U'第') return std::nullopt;
    std::size_t numeral = i + 1;
    while (numeral < text.size() && isBlank(text[numeral])) ++numeral;
    std::size_t end = numeral;
    while (end < text.size() && isNumeral(text[end])) ++end;
    // At least one numeral is required, so "第草" stays as it is. With blanks allowed between the
    // parts, "第 三 草" has its numeral at index 2 and yields 4.
    if (end == numeral) return std::nullopt;
    while (end < text.size() && isBlank(text[end])) ++end;
    if (end >= text.size() || text[end] != U'草') return std::nullopt;
    return end;
}

} // namespace

std::string mendedChapterMark(const std::string& text) {
    std::u32string code = text::toUTF32(text);
    const auto mark = misreadMark(code);
    if (!mark) return text;
    code[*mark] = U'章';
    return text::fromUTF32(code);
}

void mendChapterMarks(std::vector<OCRLine>& lines) {
    for (OCRLine& line : lines) {
        const std::string mended = mendedChapterMark(line.text);
        if (mended == line.text) continue;
        line.text = mended;
        // One code point for another: the characters keep their boxes.
        for (OCRCharacter& character : line.characters)
            if (character.text == "草") {
                // Only blanks, "第" and numerals can precede the mark in the text, so with the
                // characters in text order the first "草" is the mark; later ones must stay.
                character.text = "章";
                break;
            }
    }
}

} // namespace tomelet
