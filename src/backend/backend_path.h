// How identifiers and values go into backend paths and queries.
#pragma once

#include <string>
#include <string_view>

namespace tomelet {

// One path segment: ASCII letters, digits and - . _ ~ ! $ & ' ( ) * + , = : @
// stay, every other byte becomes %XX (uppercase). "." and ".." are written
// %2E and %2E%2E so URL resolution can never treat them as dot segments.
std::string encodePathSegment(std::string_view identifier);
// A query value: as a path segment, and "&", "=" and "+" encoded too.
std::string encodeQueryValue(std::string_view value);

} // namespace tomelet
