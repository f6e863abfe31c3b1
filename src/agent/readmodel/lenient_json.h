// Lenient readers over an untyped DoclingDocument tree, shared by every
// projection: a key that is missing or holds another JSON type reads as
// absent, so a damaged element drops only itself and never fails a read.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tomelet::lenient {

using Json = nlohmann::json;

// The member `key` of `object`; null when `object` isn't an object or has no
// such key.
const Json* member(const Json& object, std::string_view key);
// The member when it is an object.
const Json* object(const Json& parent, std::string_view key);
// The member when it is a string.
const std::string* string(const Json& parent, std::string_view key);
std::optional<std::string> optionalString(const Json& parent, std::string_view key);

// A JSON number with a whole value that fits in 64 bits signed (3.0 counts,
// 3.5, true and "3" don't).
std::optional<std::int64_t> integer(const Json& value);
std::optional<std::int64_t> integer(const Json& parent, std::string_view key);
// Any JSON number (booleans are not numbers).
std::optional<double> number(const Json& parent, std::string_view key);

// The member when it is an array whose every element is an object; one
// element of another type makes the whole array absent.
const Json* objectArray(const Json& parent, std::string_view key);
// An array of integers; one element that isn't an integer makes it absent.
std::optional<std::vector<std::int64_t>> integerArray(const Json& parent, std::string_view key);
// An array of strings; one element that isn't a string makes it absent.
std::optional<std::vector<std::string>> stringArray(const Json& parent, std::string_view key);

// The text of a value as a table cell shows it: a string as itself, a whole
// number as its decimal digits, anything else (a fraction, a boolean, null,
// an array or an object) as its compact JSON text.
std::string description(const Json& value);

} // namespace tomelet::lenient
