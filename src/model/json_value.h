// JSONValue: one free-form JSON value (free metadata, output schemas,
// annotation selectors), with equality that ignores member order and treats
// every number as a 64-bit float.
#pragma once

#include "model/json_codec.h"

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace tomelet {

class JSONValue {
public:
    enum class Kind { string, number, boolean, object, array, null };
    using Object = std::map<std::string, JSONValue>;
    using Array = std::vector<JSONValue>;

    JSONValue() : value_(std::monostate{}) {}
    JSONValue(std::string s) : value_(std::move(s)) {}
    JSONValue(const char* s) : value_(std::string(s)) {}
    JSONValue(double n) : value_(n) {}
    JSONValue(int n) : value_(static_cast<double>(n)) {}
    JSONValue(std::int64_t n) : value_(static_cast<double>(n)) {}
    JSONValue(bool b) : value_(b) {}
    JSONValue(Object o) : value_(std::move(o)) {}
    JSONValue(Array a) : value_(std::move(a)) {}
    static JSONValue null() { return JSONValue(); }

    Kind kind() const;
    bool isNull() const { return kind() == Kind::null; }
    const std::string* string() const { return std::get_if<std::string>(&value_); }
    const double* number() const { return std::get_if<double>(&value_); }
    const bool* boolean() const { return std::get_if<bool>(&value_); }
    const Object* object() const { return std::get_if<Object>(&value_); }
    const Array* array() const { return std::get_if<Array>(&value_); }
    // The member of an object value (nullptr for other kinds or a missing key).
    const JSONValue* member(const std::string& key) const;

    friend bool operator==(const JSONValue& a, const JSONValue& b);
    std::size_t hash() const;

    static JSONValue fromJSON(const json::Reader& r);
    json::Json toJSON() const;

private:
    // Fails with EncodingError past the nesting limit; `path` is the way here.
    json::Json toJSON(int depth, std::string& path) const;

    std::variant<std::string, double, bool, Object, Array, std::monostate> value_;
};

} // namespace tomelet

template <>
struct std::hash<tomelet::JSONValue> {
    std::size_t operator()(const tomelet::JSONValue& v) const noexcept { return v.hash(); }
};
