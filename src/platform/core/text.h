// UTF-8 text helpers over ICU: user-perceived characters, UTF-16 units,
// normalisation, case folding and trimming.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tomelet::text {

// "Characters" in the user's sense: extended grapheme clusters.
std::size_t graphemeCount(std::string_view utf8);
// The first `count` grapheme clusters (the whole text when it has fewer).
std::string graphemePrefix(std::string_view utf8, std::size_t count);
// The last `count` grapheme clusters.
std::string graphemeSuffix(std::string_view utf8, std::size_t count);
// Every grapheme cluster, in order.
std::vector<std::string> graphemes(std::string_view utf8);
// The byte offsets at which each grapheme cluster starts, plus the length.
std::vector<std::size_t> graphemeBoundaries(std::string_view utf8);
// Whether the code point is a character of its own between any two such
// code points: its grapheme break property is Other, Control or LF (not CR:
// CR and LF make one character). A text made only of them has a character
// boundary at every code point, without the break iterator.
bool standsAlone(char32_t codePoint);

// UTF-16 code units, for ranges measured the way the text views measure them.
std::size_t utf16Length(std::string_view utf8);
std::u16string toUTF16(std::string_view utf8);
std::string fromUTF16(std::u16string_view utf16);
// Byte offset in `utf8` of the given UTF-16 offset (clamped to the text).
std::size_t utf8OffsetOfUTF16(std::string_view utf8, std::size_t utf16Offset);
std::size_t utf16OffsetOfUTF8(std::string_view utf8, std::size_t byteOffset);

// Replaces every invalid UTF-8 sequence by U+FFFD.
std::string sanitizeUTF8(std::string_view bytes);
bool isValidUTF8(std::string_view bytes);

// Unicode normal forms.
std::string nfc(std::string_view utf8);
std::string nfd(std::string_view utf8);
std::string nfkc(std::string_view utf8);
// Full Unicode case folding (locale-independent).
std::string caseFolded(std::string_view utf8);
std::string lowercased(std::string_view utf8);
std::string uppercased(std::string_view utf8);

// Removes white space and line breaks (Unicode White_Space) at both ends.
std::string trimmed(std::string_view utf8);
bool isBlank(std::string_view utf8);
// Splits at white space and line breaks (Unicode White_Space), drops the
// empty pieces and joins the rest with single spaces.
std::string collapsedWhitespace(std::string_view utf8);
// A name to store and show (a title, an author, a file name): the control
// characters (C0, DEL, C1: NUL, ESC and the like, which a terminal acts on)
// become white space, the white space is collapsed as above, and a name
// longer than `maximumCharacters` grapheme clusters is cut there.
std::string storableName(std::string_view utf8, std::size_t maximumCharacters);

// Code points of a text (invalid bytes become U+FFFD).
std::u32string toUTF32(std::string_view utf8);
std::string fromUTF32(std::u32string_view utf32);
void appendUTF8(std::string& out, char32_t codePoint);

} // namespace tomelet::text
