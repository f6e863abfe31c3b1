/*
 * Reads typed values out of a JSON tree and answers with null or an empty optional where the value
 * isn't of the wanted type. The keyed readers go through `member`, which also accepts a parent
 * that isn't an object, so lookups need no check beforehand. Readers returning pointers lend a
 * part of the tree itself, while those returning optionals hand out copies.
 */
#include "agent/readmodel/lenient_json.h"

#include <cmath>
#include <limits>

namespace tomelet::lenient {

// The pointer leads into the caller's tree and holds only while that tree lives and the member
// isn't removed or replaced.
const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const Json* object(const Json& parent, std::string_view key) {
    const Json* value = member(parent, key);
    return value && value->is_object() ? value : nullptr;
}

const std::string* string(const Json& parent, std::string_view key) {
    const Json* value = member(parent, key);
    return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

std::optional<std::string> optionalString(const Json& parent, std::string_view key) {
    if (const std::string* value = string(parent, key)) return *value;
    return std::nullopt;
}

std::optional<std::int64_t> integer(const Json& value) {
    // Must come before the signed test, because the library's `is_number_integer` is true for
    // unsigned values too; 2^63 read as signed would turn negative.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // 2^63 is exactly representable; every whole double below it fits.
        constexpr double limit = 9223372036854775808.0;
        // The range is checked before the cast, since casting a double that doesn't fit is
        // undefined. The lower bound is allowed because -2^63 is itself a valid value, while 2^63
        // is one too many.
        if (!std::isfinite(d) || d != std::trunc(d) || d < -limit || d >= limit) return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

std::optional<std::int64_t> integer(const Json& parent, std::string_view key) {
    const Json* value = member(parent, key);
    return value ? integer(*value) : std::nullopt;
}

std::optional<double> number(const Json& parent, std::string_view key) {
    const Json* value = member(parent, key);
    if (!value || !value->is_number()) return std::nullopt;
    // Integers beyond 2^53 may be rounded here, as a double can't hold them all.
    return value->get<double>();
}

const Json* objectArray(const Json& parent, std::string_view key) {
    const Json* value = member(parent, key);
    if (!value || !value->is_array()) return nullptr;
    for (const auto& element : *value) {
        if (!element.is_object()) return nullptr;
    }
    return value;
}

std::optional<std::vector<std::int64_t>> integerArray(const Json& parent, std::string_view key) {
    const Json* value = member(parent, key);
    if (!value || !value->is_array()) return std::nullopt;
    std::vector<std::int64_t> out;
    out.reserve(value->size());
    for (const auto& element : *value) {
        auto n = integer(element);
        // Gives up on the whole array rather than skipping the element, so positions in a returned
        // list always match those in the JSON.
        if (!n) return std::nullopt;
        out.push_back(*n);
    }
    return out;
}

std::optional<std::vector<std::string>> stringArray(const Json& parent, std::string_view key) {
    const Json* value = member(parent, key);
    if (!value || !value->is_array()) return std::nullopt;
    std::vector<std::string> out;
    out.reserve(value->size());
    for (const auto& element : *value) {
        if (!element.is_string()) return std::nullopt;
        out.push_back(element.get<std::string>());
    }
    return out;
}

std::string description(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    // Printed from the unsigned value so that numbers above the signed range keep all their
    // digits.
    if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
    if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
    // Numbers reaching this point are floats: 3.0 prints as "3", while 2.5 and a whole value too
    // large for 64 bits go on to the JSON text below.
    if (auto whole = integer(value)) return std::to_string(*whole);
    // A tree built in memory may hold ill-formed UTF-8; print it replaced
    // rather than fail the whole projection.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace tomelet::lenient
