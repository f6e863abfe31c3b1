#include "offline/reader_pages_decoding.h"

#include "platform/core/worker_pool.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <thread>

namespace tomelet {

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// A page list nests six deep; past this the codec reads it.
constexpr std::size_t kDepth = 16;

// Whatever the codec might read differently: the caller decodes the codec's way.
struct NotPlain {};

// The members of an object named in `keys`, each met at most once (the
// codec's tree keeps the last of two, which this leaves to it); others are
// skipped, as the codec skips them.
struct Members {
    static constexpr std::size_t kMost = 10;
    std::array<std::optional<element>, kMost> values;
    Members(element value, std::initializer_list<std::string_view> keys) {
        if (value.type() != element_type::OBJECT || keys.size() > kMost) throw NotPlain{};
        for (auto [key, member] : simdjson::dom::object(value)) {
            std::size_t i = 0;
            for (const auto wanted : keys) {
                if (key == wanted) {
                    if (values[i]) throw NotPlain{};
                    values[i] = member;
                }
                ++i;
            }
        }
    }
    // Present and not null, as a required member must be.
    element required(std::size_t i) const {
        if (!values[i] || values[i]->is_null()) throw NotPlain{};
        return *values[i];
    }
    // Missing or null: none.
    std::optional<element> optional(std::size_t i) const {
        if (!values[i] || values[i]->is_null()) return std::nullopt;
        return values[i];
    }
};

std::string text(element value) {
    if (value.type() != element_type::STRING) throw NotPlain{};
    return std::string(std::string_view(value));
}

double number(element value) {
    switch (value.type()) {
    case element_type::INT64: return static_cast<double>(std::int64_t(value));
    case element_type::UINT64: return static_cast<double>(std::uint64_t(value));
    case element_type::DOUBLE: return double(value);
    default: throw NotPlain{};
    }
}

// As the codec reads a 64-bit integer: an integer, or a number written with
// a fraction that is integral and in range.
std::int64_t integer(element value) {
    switch (value.type()) {
    case element_type::INT64: return std::int64_t(value);
    case element_type::DOUBLE: {
        const double d = double(value);
        if (std::isfinite(d) && std::trunc(d) == d && d > -9223372036854775808.0 && d < 9223372036854775808.0)
            return static_cast<std::int64_t>(d);
        throw NotPlain{};
    }
    default: throw NotPlain{};  // unsigned past INT64_MAX among them
    }
}

template <class E>
std::optional<E> optionalCase(std::optional<element> value) {
    if (!value) return std::nullopt;
    if (auto e = json::fromRawValue<E>(text(*value))) return e;
    throw NotPlain{};
}

simdjson::dom::array arrayOf(element value) {
    if (value.type() != element_type::ARRAY) throw NotPlain{};
    return simdjson::dom::array(value);
}

OCRCharacter character(element value) {
    const Members m(value, {"text", "x", "y", "width", "height"});
    OCRCharacter out;
    out.text = text(m.required(0));
    out.x = number(m.required(1));
    out.y = number(m.required(2));
    out.width = number(m.required(3));
    out.height = number(m.required(4));
    return out;
}

OCRLine line(element value) {
    const Members m(value, {"text", "confidence", "x", "y", "width", "height", "characters", "role", "writingMode",
                                "geometrySource"});
    OCRLine out;
    out.text = text(m.required(0));
    out.confidence = number(m.required(1));
    out.x = number(m.required(2));
    out.y = number(m.required(3));
    out.width = number(m.required(4));
    out.height = number(m.required(5));
    const auto characters = arrayOf(m.required(6));
    out.characters.reserve(characters.size());
    for (auto c : characters) out.characters.push_back(character(c));
    out.role = optionalCase<OCRRegionRole>(m.optional(7));
    out.writingMode = optionalCase<OCRWritingMode>(m.optional(8));
    out.geometrySource = optionalCase<OCRGeometrySource>(m.optional(9));
    return out;
}

ReaderPage page(element value) {
    const Members m(value, {"id", "bookId", "pageNumber", "width", "height", "imageObject", "text", "ocr"});
    ReaderPage out;
    out.id = integer(m.required(0));
    out.bookId = text(m.required(1));
    out.pageNumber = integer(m.required(2));
    out.width = integer(m.required(3));
    out.height = integer(m.required(4));
    out.imageObject = text(m.required(5));
    out.text = text(m.required(6));
    const Members ocr(m.required(7), {"lines", "engine"});
    const auto lines = arrayOf(ocr.required(0));
    out.ocr.lines.reserve(lines.size());
    for (auto l : lines) out.ocr.lines.push_back(line(l));
    if (const auto engine = ocr.optional(1)) out.ocr.engine = text(*engine);
    return out;
}

} // namespace

std::optional<std::vector<ReaderPage>> decodeStoredReaderPages(std::string_view bytes,
                                                               const std::optional<std::string>& expectedKey) {
    simdjson::dom::parser parser;
    element root;
    if (parser.allocate(bytes.size(), kDepth) != simdjson::SUCCESS ||
        parser.parse(bytes.data(), bytes.size()).get(root) != simdjson::SUCCESS)
        return std::nullopt;
    try {
        const Members envelope(root, {"cacheKey", "payload"});
        if (!envelope.values[0] || envelope.values[0]->type() != element_type::STRING || !envelope.values[1])
            return std::nullopt;
        // Another key: the codec's way tells a payload that doesn't decode
        // (the file removed) from one of another version (the file kept).
        if (expectedKey && std::string_view(*envelope.values[0]) != *expectedKey) return std::nullopt;
        std::vector<element> pages;
        for (auto p : arrayOf(*envelope.values[1])) pages.push_back(p);
        // A large book's pages in parts at once, each part into its own
        // pages; a page that doesn't read plainly in any part fails the whole.
        constexpr std::size_t kPagesAPart = 64;
        std::vector<ReaderPage> out(pages.size());
        bool plain = true;
        try {
            inParts(pages.size(), partsFor(pages.size(), kPagesAPart), [&](std::size_t, std::size_t begin, std::size_t end) {
                for (auto i = begin; i < end; ++i) out[i] = page(pages[i]);
            });
        } catch (...) {
            plain = false;
        }
        if (!plain) return std::nullopt;
        return out;
    } catch (const NotPlain&) {
        return std::nullopt;
    } catch (const simdjson::simdjson_error&) {
        return std::nullopt;
    }
}

} // namespace tomelet
