// JSON from outside (a file, a reply, a request, a child's line) parsed with
// a bound on nesting: the library's value type and everything that walks it
// (copy, dump, comparison) recurse once per level, so a document of a
// hundred thousand brackets would end the process on a stack overflow
// instead of failing as invalid.
#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

namespace tomelet {

// Arrays and objects open at once, at most; the codecs share the bound.
inline constexpr int kMaxJSONNestingDepth = 512;

// The document; when the text is not JSON or nests deeper than
// kMaxJSONNestingDepth, a discarded value (`is_discarded()`), as the
// library's own parse without exceptions gives. Never throws.
nlohmann::json parseBoundedJSON(std::string_view text) noexcept;

} // namespace tomelet
