// Hashing of value records over all their fields, so equal records hash alike.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace tomelet {

// Mixing in shifted copies of the seed makes the result depend on the order in which values are
// added.
inline void hashCombine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

template <class T>
std::size_t hashOf(const T& value);

namespace detail {
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
// Matches only maps with the default comparator and allocator; others fall through to std::hash,
// which doesn't compile for a map.
template <class T>
struct IsMap : std::false_type {};
template <class K, class V>
struct IsMap<std::map<K, V>> : std::true_type {};
template <class T>
struct IsPair : std::false_type {};
template <class A, class B>
struct IsPair<std::pair<A, B>> : std::true_type {};
} // namespace detail

template <class T>
std::size_t hashOf(const T& value) {
    if constexpr (detail::IsOptional<T>::value) {
        // The added 1 tells an empty optional from one whose value hashes to 0: an optional
        // holding 0.0 gives 1, an empty one 0.
        return value ? hashOf(*value) * 31 + 1 : 0;
    } else if constexpr (detail::IsVector<T>::value || detail::IsMap<T>::value) {
        // Starting from the size separates {0.0} from {0.0, 0.0}. Map entries arrive as pairs in
        // key order and take the pair branch below.
        std::size_t h = value.size();
        for (const auto& element : value) hashCombine(h, hashOf(element));
        return h;
    } else if constexpr (detail::IsPair<T>::value) {
        std::size_t h = hashOf(value.first);
        hashCombine(h, hashOf(value.second));
        return h;
    } else if constexpr (std::is_enum_v<T>) {
        return std::hash<std::underlying_type_t<T>>{}(static_cast<std::underlying_type_t<T>>(value));
    } else if constexpr (std::is_same_v<T, double>) {
        return value == 0 ? 0 : std::hash<double>{}(value); // 0.0 and -0.0 are equal
    } else {
        return std::hash<T>{}(value);
    }
}

// The hash of several fields in order.
template <class... T>
std::size_t hashValues(const T&... values) {
    // The fold runs left to right, so pass fields in one fixed order. Don't store the result:
    // std::hash promises equal values only within one run of the program.
    std::size_t h = 0;
    (hashCombine(h, hashOf(values)), ...);
    return h;
}

} // namespace tomelet

