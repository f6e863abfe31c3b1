// How identifiers and values go into backend paths and queries: the HTTP
// layer's encoders, under the names the endpoints use.
#pragma once

#include "platform/http/url.h"

#include <string>
#include <string_view>

namespace tomelet {

// One path segment: ASCII letters, digits and - . _ ~ ! $ & ' ( ) * + , = : @
// stay, every other byte becomes %XX (uppercase). "." and ".." are written
// %2E and %2E%2E so URL resolution can never treat them as dot segments.
inline std::string encodePathSegment(std::string_view identifier) { return http::percentEncodePathSegment(identifier); }
// A query value: as a path segment, and "&", "=" and "+" encoded too.
inline std::string encodeQueryValue(std::string_view value) { return http::percentEncodeQueryValue(value); }

} // namespace tomelet
