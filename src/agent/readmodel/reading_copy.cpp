#include "agent/readmodel/reading_copy.h"

#include <simdjson.h>

#include <algorithm>

namespace tomelet::TomeletDoclingProjection {

namespace {

namespace od = simdjson::ondemand;

// Thrown inside the scan only: any fault of the bytes ends it.
struct ScanFault {};

template <class T>
T take(simdjson::simdjson_result<T> result) {
    T value;
    if (std::move(result).get(value) != simdjson::SUCCESS) throw ScanFault{};
    return value;
}

// A value's own text in the document.
std::string_view rawValue(od::value value) {
    switch (take(value.type())) {
    case od::json_type::object:
        return take(take(value.get_object()).raw_json());
    case od::json_type::array:
        return take(take(value.get_array()).raw_json());
    default:
        return value.raw_json_token();
    }
}

// A key as written, quotes included: the scan hands out the text after the
// opening quote, which runs to the first quote no backslash escapes.
std::string_view rawKey(od::field& field) {
    const char* start = field.key().raw();
    const char* p = start;
    while (*p != '"') p += *p == '\\' ? 2 : 1;
    return {start - 1, static_cast<std::size_t>(p - start) + 2};
}

bool isUnread(std::string_view key) {
    return std::find(std::begin(kUnreadEnrichmentMembers), std::end(kUnreadEnrichmentMembers), key) !=
           std::end(kUnreadEnrichmentMembers);
}

// Which members of an object are walked into and which are left out, by
// the path from the root: body, body.meta, body.meta.tomelet__enrichment.
enum class Level { root, body, meta, enrichment };

void copyObject(od::object object, Level level, std::string& out);

void copyMember(od::field& field, Level level, std::string& out, bool& first) {
    const std::string_view key = rawKey(field);
    const std::string_view name = key.substr(1, key.size() - 2);
    od::value value = field.value();
    if (level == Level::enrichment && isUnread(name)) {
        // Not read, but walked over: skipping checks the nesting is whole.
        (void)rawValue(value);
        return;
    }
    if (!first) out += ',';
    first = false;
    out += key;
    out += ':';
    std::optional<Level> inner;
    if (level == Level::root && name == "body") inner = Level::body;
    if (level == Level::body && name == "meta") inner = Level::meta;
    if (level == Level::meta && name == "tomelet__enrichment") inner = Level::enrichment;
    if (inner && take(value.type()) == od::json_type::object) {
        copyObject(take(value.get_object()), *inner, out);
    } else {
        out += rawValue(value);
    }
}

void copyObject(od::object object, Level level, std::string& out) {
    out += '{';
    bool first = true;
    for (auto member : object) {
        od::field field = take(std::move(member));
        copyMember(field, level, out, first);
    }
    out += '}';
}

} // namespace

std::optional<std::string> readingCopy(std::string_view documentBytes) {
    try {
        const simdjson::padded_string padded(documentBytes);
        od::parser parser;
        od::document document = take(parser.iterate(padded));
        // Bytes after the root object: not a document the scan vouches for.
        const std::string_view root = take(take(document.get_object()).raw_json());
        const auto rest = documentBytes.substr(static_cast<std::size_t>(root.data() - padded.data()) + root.size());
        if (rest.find_first_not_of(" \t\r\n") != std::string_view::npos) return std::nullopt;
        document.rewind();
        std::string out;
        out.reserve(documentBytes.size() / 4);
        copyObject(take(document.get_object()), Level::root, out);
        return out;
    } catch (const ScanFault&) {
        return std::nullopt;
    }
}

} // namespace tomelet::TomeletDoclingProjection
