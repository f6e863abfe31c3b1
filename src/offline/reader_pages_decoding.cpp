#include "offline/reader_pages_decoding.h"

#include "offline/reader_page_characters.h"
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

// The line; with `packed`, its characters appended there (as
// ReaderPageCharacters packs them) instead of kept with it.
OCRLine line(element value, std::string* packed) {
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
    if (packed) {
        // Read as character() reads them, without a character made of each.
        thread_local std::vector<std::string_view> texts;
        thread_local std::vector<double> boxes;
        texts.clear();
        boxes.clear();
        for (auto c : characters) {
            const Members cm(c, {"text", "x", "y", "width", "height"});
            const auto t = cm.required(0);
            if (t.type() != element_type::STRING) throw NotPlain{};
            texts.push_back(std::string_view(t));
            for (std::size_t k = 1; k <= 4; ++k) boxes.push_back(number(cm.required(k)));
        }
        ReaderPageCharacters::append(*packed, texts, boxes);
    } else {
        out.characters.reserve(characters.size());
        for (auto c : characters) out.characters.push_back(character(c));
    }
    out.role = optionalCase<OCRRegionRole>(m.optional(7));
    out.writingMode = optionalCase<OCRWritingMode>(m.optional(8));
    out.geometrySource = optionalCase<OCRGeometrySource>(m.optional(9));
    return out;
}

ReaderPage page(element value, std::string* packed) {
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
    for (auto l : lines) out.ocr.lines.push_back(line(l, packed));
    if (const auto engine = ocr.optional(1)) out.ocr.engine = text(*engine);
    return out;
}

// Where each page of the envelope's payload lies in `bytes`, found by the
// on-demand parser's pass, which checks the envelope and steps over each
// page without building it: a page list is hundreds of megabytes, and a tree
// of the whole of it cost a long book's open more in faulting in its memory
// than in parsing. Nothing for an envelope the codec might read otherwise (a
// member of its own, or one met twice) or of another key.
// With `padded`, `bytes` are followed by the parser's padding, and are
// parsed where they lie instead of copied.
std::optional<std::vector<std::string_view>> pageSpans(std::string_view bytes,
                                                       const std::optional<std::string>& expectedKey, bool padded) {
    namespace od = simdjson::ondemand;
    std::optional<simdjson::padded_string> copy;
    if (!padded) copy.emplace(bytes);
    const std::string_view parsed = copy ? std::string_view(*copy) : bytes;
    od::parser parser;
    od::document document;
    od::object envelope;
    if (parser.iterate(parsed.data(), parsed.size(), parsed.size() + simdjson::SIMDJSON_PADDING).get(document) !=
            simdjson::SUCCESS ||
        document.get_object().get(envelope) != simdjson::SUCCESS)
        return std::nullopt;
    std::optional<std::string> key;
    std::optional<std::vector<std::string_view>> spans;
    for (auto field : envelope) {
        std::string_view name;
        if (field.unescaped_key().get(name) != simdjson::SUCCESS) return std::nullopt;
        if (name == "cacheKey" && !key) {
            std::string_view value;
            if (field.value().get_string().get(value) != simdjson::SUCCESS) return std::nullopt;
            key = std::string(value);
        } else if (name == "payload" && !spans) {
            od::array payload;
            if (field.value().get_array().get(payload) != simdjson::SUCCESS) return std::nullopt;
            spans.emplace();
            for (auto element : payload) {
                od::object page;
                std::string_view raw;
                if (element.get_object().get(page) != simdjson::SUCCESS ||
                    page.raw_json().get(raw) != simdjson::SUCCESS)
                    return std::nullopt;
                // The same bytes in the caller's copy.
                spans->push_back(bytes.substr(static_cast<std::size_t>(raw.data() - parsed.data()), raw.size()));
            }
        } else {
            return std::nullopt;
        }
    }
    // Past the envelope only white space: nothing more to step to.
    const char* after = nullptr;
    if (!key || !spans || document.current_location().get(after) != simdjson::OUT_OF_BOUNDS) return std::nullopt;
    // Another key: the codec's way tells a payload that doesn't decode
    // (the file removed) from one of another version (the file kept).
    if (expectedKey && *key != *expectedKey) return std::nullopt;
    return spans;
}

// The pages of the envelope, each whole or, with `packed`, without its
// characters, which go there one block a page.
std::optional<std::vector<ReaderPage>> decodePages(std::string_view bytes, const std::optional<std::string>& expectedKey,
                                                   std::vector<std::string>* packed, bool padded = false) {
    std::optional<std::vector<std::string_view>> spans;
    try {
        spans = pageSpans(bytes, expectedKey, padded);
    } catch (const simdjson::simdjson_error&) {
        return std::nullopt;
    }
    if (!spans) return std::nullopt;
    // A large book's pages in parts at once, each part's pages parsed one by
    // one into their own tree and read from it; a page that doesn't read
    // plainly in any part fails the whole.
    constexpr std::size_t kPagesAPart = 64;
    const auto count = spans->size();
    std::vector<ReaderPage> out(count);
    if (packed) packed->assign(count, {});
    bool plain = true;
    try {
        inParts(count, partsFor(count, kPagesAPart), [&](std::size_t, std::size_t begin, std::size_t end) {
            std::size_t largest = 0;
            for (auto i = begin; i < end; ++i) largest = std::max(largest, (*spans)[i].size());
            simdjson::dom::parser parser;
            // A page nests two less deep than the list.
            if (parser.allocate(std::max<std::size_t>(largest, 1), kDepth - 2) != simdjson::SUCCESS) throw NotPlain{};
            for (auto i = begin; i < end; ++i) {
                element value;
                if (parser.parse((*spans)[i].data(), (*spans)[i].size()).get(value) != simdjson::SUCCESS)
                    throw NotPlain{};
                out[i] = page(value, packed ? &(*packed)[i] : nullptr);
            }
        });
    } catch (...) {
        plain = false;
    }
    if (!plain) return std::nullopt;
    return out;
}

} // namespace

std::optional<std::vector<ReaderPage>> decodeStoredReaderPages(std::string_view bytes,
                                                               const std::optional<std::string>& expectedKey) {
    return decodePages(bytes, expectedKey, nullptr);
}

std::optional<StoredReaderPageOutlines> decodeStoredReaderPageOutlines(std::string_view bytes,
                                                                       const std::optional<std::string>& expectedKey) {
    StoredReaderPageOutlines out;
    auto pages = decodePages(bytes, expectedKey, &out.characters);
    if (!pages) return std::nullopt;
    out.pages = std::move(*pages);
    return out;
}

std::optional<StoredReaderPageOutlines> readStoredReaderPageOutlines(const std::filesystem::path& file,
                                                                     const std::optional<std::string>& expectedKey) {
    // Read into a buffer with the parser's padding: a long book's list is
    // not copied again to be parsed.
    simdjson::padded_string bytes;
    if (simdjson::padded_string::load(file.string()).get(bytes) != simdjson::SUCCESS) return std::nullopt;
    StoredReaderPageOutlines out;
    auto pages = decodePages(std::string_view(bytes), expectedKey, &out.characters, true);
    if (!pages) return std::nullopt;
    out.pages = std::move(*pages);
    return out;
}

} // namespace tomelet
