/*
 * Holds a free-form JSON value as a variant and converts it to and from the library's tree, with
 * equality and a hash that agree with each other. Reading and writing recurse through the nested
 * values, and both stop at the shared nesting limit: the Reader enforces it on the way in, the
 * private toJSON() on the way out. Numbers become doubles on reading, so integers above 2^53 can
 * lose digits.
 */
#include "model/json_value.h"

#include <functional>

namespace tomelet {

// The cases follow the order of the variant's alternatives in the header and must change with it.
// The monostate alternative, index 5, reaches the default.
JSONValue::Kind JSONValue::kind() const {
    switch (value_.index()) {
    case 0: return Kind::string;
    case 1: return Kind::number;
    case 2: return Kind::boolean;
    case 3: return Kind::object;
    case 4: return Kind::array;
    default: return Kind::null;
    }
}

// The pointer refers into this value, so it lasts only as long as the member does. A member that
// holds null gives a non-null pointer, which sets it apart from a missing key.
const JSONValue* JSONValue::member(const std::string& key) const {
    auto* o = object();
    if (!o) return nullptr;
    auto it = o->find(key);
    return it == o->end() ? nullptr : &it->second;
}

bool operator==(const JSONValue& a, const JSONValue& b) {
    // Once the alternatives match, the accessors dereferenced below cannot return nullptr.
    if (a.value_.index() != b.value_.index()) return false;
    switch (a.kind()) {
    case JSONValue::Kind::string: return *a.string() == *b.string();
    case JSONValue::Kind::number: return *a.number() == *b.number();
    case JSONValue::Kind::boolean: return *a.boolean() == *b.boolean();
    case JSONValue::Kind::object: return *a.object() == *b.object();
    case JSONValue::Kind::array: return *a.array() == *b.array();
    case JSONValue::Kind::null: return true;
    }
    return false;
}

namespace {
// Depends on the order of its arguments, which lets an array's hash reflect the order of its
// elements.
std::size_t mix(std::size_t seed, std::size_t v) { return seed ^ (v + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2)); }
} // namespace

std::size_t JSONValue::hash() const {
    // Starting from the alternative's index feeds the kind into the hash, so an empty array and an
    // empty object start from different seeds.
    std::size_t h = std::hash<std::size_t>{}(value_.index());
    switch (kind()) {
    case Kind::string: return mix(h, std::hash<std::string>{}(*string()));
    case Kind::number: {
        double d = *number();
        if (d == 0) d = 0;  // 0.0 and -0.0 hash alike, as they compare equal
        return mix(h, std::hash<double>{}(d));
    }
    case Kind::boolean: return mix(h, *boolean() ? 1 : 2);
    case Kind::object: {
        // Member order must not matter: combine the members' hashes commutatively.
        std::size_t sum = 0;
        for (const auto& [k, v] : *object()) sum += mix(std::hash<std::string>{}(k), v.hash());
        return mix(h, sum);
    }
    case Kind::array: {
        for (const auto& v : *array()) h = mix(h, v.hash());
        return h;
    }
    case Kind::null: return h;
    }
    return h;
}

JSONValue JSONValue::fromJSON(const json::Reader& r) {
    const auto& j = r.json();
    if (j.is_null()) return JSONValue();
    if (j.is_boolean()) return JSONValue(j.get<bool>());
    // Covers the library's integer and floating representations alike, so 3 and 3.0 read as equal
    // values.
    if (j.is_number()) return JSONValue(j.get<double>());
    if (j.is_string()) return JSONValue(j.get<std::string>());
    if (j.is_object()) {
        Object o;
        for (auto it = j.begin(); it != j.end(); ++it) {
            // A null member is a value here, not a missing one.
            o.emplace(it.key(), r.entry(it.key(), it.value()).read<JSONValue>());
        }
        return JSONValue(std::move(o));
    }
    // Last attempt: an array; its error is the one reported.
    r.requireArray();
    Array a;
    a.reserve(j.size());
    for (std::size_t i = 0; i < j.size(); ++i) a.push_back(r.element(i).read<JSONValue>());
    return JSONValue(std::move(a));
}

json::Json JSONValue::toJSON() const {
    std::string path;
    return toJSON(0, path);
}

json::Json JSONValue::toJSON(int depth, std::string& path) const {
    // Depth counts the containers around this value, so 512 nested levels are written and the next
    // one fails.
    if ((kind() == Kind::object || kind() == Kind::array) && depth >= json::kMaxNestingDepth) {
        throw json::EncodingError(path, "arrays and objects nested deeper than " +
                                            std::to_string(json::kMaxNestingDepth) + " levels");
    }
    // One path string is shared by the whole recursion. Each step appends its own part and cuts
    // back to this length afterwards, so siblings start from the same prefix.
    const auto length = path.size();
    switch (kind()) {
    case Kind::string: return *string();
    case Kind::number: return *number();
    case Kind::boolean: return *boolean();
    case Kind::object: {
        json::Json o = json::Json::object();
        for (const auto& [k, v] : *object()) {
            path += (length ? "." : "") + k;
            o[k] = v.toJSON(depth + 1, path);
            path.resize(length);
        }
        return o;
    }
    case Kind::array: {
        json::Json a = json::Json::array();
        std::size_t i = 0;
        for (const auto& v : *array()) {
            path += "[" + std::to_string(i++) + "]";
            a.push_back(v.toJSON(depth + 1, path));
            path.resize(length);
        }
        return a;
    }
    case Kind::null: return nullptr;
    }
    return nullptr;
}

} // namespace tomelet
