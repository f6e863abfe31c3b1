// The characters a font's character map may give in place of what the page
// shows, and what the page shows: a vertical presentation form (︵ for （,
// what a vertical font maps), a Kangxi or supplement radical (⽰ for 示, ⻑
// for 長, what a subset maps for a glyph the font shares between the two), a
// CJK compatibility ideograph (the unified one it decomposes to). Every text
// read from a page's text layer goes through this, as the document script
// folds every text it stores, so the stored document, the reader's quote and
// the search index read the same characters. Nothing else is folded:
// full-width Latin, circled numbers, ㈱ and half-width kana are the book's
// own characters, which compatibility normalisation would change.
#pragma once

#include <string>
#include <string_view>

namespace tomelet::text {

char32_t unifiedCharacter(char32_t c);
std::string unifiedCharacters(std::string_view utf8);

} // namespace tomelet::text
