// The character boxes of one page's recognised lines, packed flat: a long
// book holds a million of them, and a reader that opens it needs none of
// them until a page is drawn with its text or searched without an index.
// The page list keeps each page's lines without their characters and this
// block beside them, and reads the block back when the page is asked for.
// For each line in order: its number of characters, each character's text
// (its length, then its bytes), then their boxes (x, y, width, height), all
// little-endian (32-bit counts and lengths, 64-bit floating point boxes).
#pragma once

#include "model/ocr_page.h"

#include <string>
#include <string_view>
#include <vector>

namespace tomelet::ReaderPageCharacters {

// Appends one line's characters to `block`.
void append(std::string& block, const std::vector<OCRCharacter>& characters);
// The same from the characters' texts and their boxes, four numbers each.
void append(std::string& block, const std::vector<std::string_view>& texts, const std::vector<double>& boxes);
// The block of these lines.
std::string encode(const std::vector<OCRLine>& lines);
// Gives each of `lines` its characters from `block`. False, with `lines`
// left as they were, when the block isn't one of exactly that many lines.
bool decodeInto(std::string_view block, std::vector<OCRLine>& lines);

} // namespace tomelet::ReaderPageCharacters
