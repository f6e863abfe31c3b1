// Text of the book as Markdown shows it: whatever the book's words look
// like (a shell prompt "# dmesg", a "- " in a listing, "<script>" or a
// "[link](javascript:…)" quoted by a manual), a Markdown reader shows them
// as they stand and never as a heading, a list, a link or markup. The page
// Markdown writes every text of the book through these, and its tables'
// cells too.
#pragma once

#include <string>
#include <string_view>

namespace tomelet::TomeletDoclingProjection {

// Within a line: "&", "<" and ">" as character references (so no HTML
// element, comment or autolink survives), and the marks that open code,
// emphasis or a link escaped with a backslash: \ ` * [ and _ but within a
// word (snake_case marks nothing there).
std::string markdownInlineText(std::string_view text);

// Every line of `text` as markdownInlineText makes it, and a line's first
// mark escaped where it would open a block: "#" (a heading), "-", "+" or "="
// followed by a blank or repeated (a list item, a rule, an underlined
// heading), digits followed by "." or ")" and a blank (a numbered item),
// "~~~" (a fence), a line of bars, dashes and colons (a table's delimiter
// row). Line breaks stay.
std::string markdownBodyText(std::string_view text);

} // namespace tomelet::TomeletDoclingProjection
