// Tolerant look-ups into a DoclingDocument's JSON: a value of the wrong
// shape reads as absent, so a damaged document shows less instead of failing.
#pragma once

#include <nlohmann/json.hpp>

namespace tomelet::doclingjson {

// The member `key` of an object; nothing for a missing key or a non-object.
inline const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// An array of objects; anything else in it makes the whole array absent.
inline const nlohmann::json* objectArray(const nlohmann::json& object, const char* key) {
    const auto* value = member(object, key);
    if (!value || !value->is_array()) return nullptr;
    for (const auto& element : *value)
        if (!element.is_object()) return nullptr;
    return value;
}

} // namespace tomelet::doclingjson
