// Strict JSON reading and writing of records, in one place: required keys
// present with the right type, optional = missing or null, unknown keys
// ignored, absent optionals never written, enums as exact raw strings.
#pragma once

#include "platform/core/error.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace tomelet::json {

using Json = nlohmann::json;

// How deeply arrays and objects may nest in a document that is read or
// written. Far above any real record; it keeps the recursive readers and
// writers off the end of the stack when a peer or a damaged file sends
// thousands of levels.
inline constexpr int kMaxNestingDepth = 512;

// A record could not be read. Domain and codes as the diagnostics record a
// decoding failure: 0 type mismatch, 1 value not found, 2 key not found,
// 3 data corrupted.
class DecodingError : public Error {
public:
    enum class Kind { typeMismatch = 0, valueNotFound = 1, keyNotFound = 2, dataCorrupted = 3 };
    DecodingError(Kind kind, std::string path, std::string detail);
    Kind kind() const noexcept { return kind_; }
    // Where in the document, as "books[3].details.subjects" ("" for the root).
    const std::string& path() const noexcept { return path_; }
    std::shared_ptr<const Error> clone() const override;
    [[noreturn]] void rethrow() const override;

private:
    Kind kind_;
    std::string path_;
};

// A value could not be written (NaN or infinity).
class EncodingError : public Error {
public:
    EncodingError(std::string path, std::string detail);
    std::shared_ptr<const Error> clone() const override;
    [[noreturn]] void rethrow() const override;
};

// Raw values of an enumeration. Specialise with a `values` array of
// {case, "raw"} pairs in declaration order:
//   template <> struct EnumRaw<Side> {
//       static constexpr std::array values{std::pair{Side::left, "left"}, ...};
//   };
template <class E>
struct EnumRaw;

template <class E, class = void>
struct HasEnumRaw : std::false_type {};
template <class E>
struct HasEnumRaw<E, std::void_t<decltype(EnumRaw<E>::values)>> : std::true_type {};

template <class E>
std::string_view rawValue(E e) {
    for (const auto& [c, raw] : EnumRaw<E>::values) {
        if (c == e) return raw;
    }
    return {};
}

template <class E>
std::optional<E> fromRawValue(std::string_view raw) {
    for (const auto& [c, r] : EnumRaw<E>::values) {
        if (std::string_view(r) == raw) return c;
    }
    return std::nullopt;
}

template <class E>
auto allCases() {
    std::vector<E> out;
    for (const auto& [c, raw] : EnumRaw<E>::values) out.push_back(c);
    return out;
}

class Reader;

// How a type is read and written. Records provide
//   static T fromJSON(const json::Reader&);   Json toJSON() const;
template <class T, class = void>
struct Codec {
    static T read(const Reader& r) { return T::fromJSON(r); }
    static Json write(const T& v) { return v.toJSON(); }
};

// A view of one JSON value and where it stands in the document.
class Reader {
public:
    explicit Reader(const Json& value, std::string path = {}) : Reader(value, std::move(path), 0) {}

    const Json& json() const { return *value_; }
    const std::string& path() const { return path_; }

    template <class T>
    T read() const { return Codec<T>::read(*this); }

    // The member must be present and not null, and read as T.
    template <class T>
    T required(std::string_view key) const { return member(key).template read<T>(); }

    // Missing or null gives nullopt; anything else must read as T.
    template <class T>
    std::optional<T> optional(std::string_view key) const {
        auto m = optionalMember(key);
        if (!m) return std::nullopt;
        return m->template read<T>();
    }

    Reader member(std::string_view key) const;
    std::optional<Reader> optionalMember(std::string_view key) const;
    // A member met while walking this object's members.
    Reader entry(std::string_view key, const Json& value) const;
    // True when the key is present and not null.
    bool has(std::string_view key) const;

    void requireObject() const;
    void requireArray() const;
    std::size_t size() const { return value_->size(); }
    Reader element(std::size_t index) const;

    [[noreturn]] void fail(DecodingError::Kind kind, const std::string& detail) const;

private:
    // Fails when `value` is an array or object nested deeper than
    // kMaxNestingDepth, so the codecs that recurse stay within the stack.
    Reader(const Json& value, std::string path, int depth);
    std::string childPath(std::string_view key) const;
    const Json* value_;
    std::string path_;
    int depth_;  // arrays and objects around this value
};

// Builds a JSON object, leaving absent optionals out.
class ObjectWriter {
public:
    template <class T>
    ObjectWriter& set(std::string_view key, const T& value) {
        object_[std::string(key)] = Codec<T>::write(value);
        return *this;
    }
    template <class T>
    ObjectWriter& set(std::string_view key, const std::optional<T>& value) {
        if (value) object_[std::string(key)] = Codec<T>::write(*value);
        return *this;
    }
    ObjectWriter& set(std::string_view key, const char* value) {
        object_[std::string(key)] = value;
        return *this;
    }
    Json result() { return std::move(object_); }
    const Json& json() const { return object_; }

private:
    Json object_ = Json::object();
};

template <class T>
T decode(const Json& value) { return Reader(value).read<T>(); }

template <class T>
Json encode(const T& value) { return Codec<T>::write(value); }

// Parses text (a parse failure is DecodingError::dataCorrupted).
Json parse(std::string_view text);

template <class T>
T decode(std::string_view text) { return decode<T>(parse(text)); }

// ------------------------------------------------------------------ codecs

template <>
struct Codec<std::string> {
    static std::string read(const Reader& r);
    static Json write(const std::string& v) { return v; }
};

template <>
struct Codec<bool> {
    static bool read(const Reader& r);
    static Json write(bool v) { return v; }
};

template <>
struct Codec<std::int64_t> {
    static std::int64_t read(const Reader& r);
    static Json write(std::int64_t v) { return v; }
};

template <>
struct Codec<int> {
    static int read(const Reader& r);
    static Json write(int v) { return v; }
};

template <>
struct Codec<double> {
    static double read(const Reader& r);
    static Json write(double v) { return v; }
};

template <>
struct Codec<Json> {
    static Json read(const Reader& r) { return r.json(); }
    static Json write(const Json& v) { return v; }
};

template <class T>
struct Codec<std::vector<T>> {
    static std::vector<T> read(const Reader& r) {
        r.requireArray();
        std::vector<T> out;
        out.reserve(r.size());
        for (std::size_t i = 0; i < r.size(); ++i) out.push_back(r.element(i).template read<T>());
        return out;
    }
    static Json write(const std::vector<T>& v) {
        Json out = Json::array();
        for (const auto& e : v) out.push_back(Codec<T>::write(e));
        return out;
    }
};

template <class T>
struct Codec<std::map<std::string, T>> {
    static std::map<std::string, T> read(const Reader& r) {
        r.requireObject();
        std::map<std::string, T> out;
        for (auto it = r.json().begin(); it != r.json().end(); ++it) {
            // The value's own codec decides whether null is acceptable.
            out.emplace(it.key(), r.entry(it.key(), it.value()).template read<T>());
        }
        return out;
    }
    static Json write(const std::map<std::string, T>& v) {
        Json out = Json::object();
        for (const auto& [k, e] : v) out[k] = Codec<T>::write(e);
        return out;
    }
};

template <class E>
struct Codec<E, std::enable_if_t<std::is_enum_v<E> && HasEnumRaw<E>::value>> {
    static E read(const Reader& r) {
        auto raw = r.read<std::string>();
        if (auto e = fromRawValue<E>(raw)) return *e;
        r.fail(DecodingError::Kind::dataCorrupted, "cannot initialize from invalid value \"" + raw + "\"");
    }
    static Json write(E e) { return std::string(rawValue(e)); }
};

} // namespace tomelet::json
