/*
 * Turns JSON text into a document tree and gives typed access to it, reporting problems as
 * DecodingError with the place they occurred. parse() feeds the library's parser events through a
 * builder that counts open containers, so over-deep text is refused while it is being read. A
 * Reader then walks the finished tree: a child Reader gets a longer path and a depth one greater,
 * and the codecs use it to check types and to fail. A Reader only points into the tree, so the
 * tree must outlive it. It checks depth again because it can also be built over a tree that did
 * not come from parse().
 */
#include "model/json_codec.h"

#include "platform/core/bounded_json.h"

namespace tomelet::json {

// One bound for every reader of outside JSON.
static_assert(kMaxNestingDepth == kMaxJSONNestingDepth);

namespace {
// dataCorrupted leaves the switch and takes the last text, which also serves a value outside the
// enumeration.
const char* kindDescription(DecodingError::Kind kind) {
    switch (kind) {
    case DecodingError::Kind::typeMismatch: return "データの型が正しくないため、読み込めませんでした。";
    case DecodingError::Kind::valueNotFound: return "値がないため、データを読み込めませんでした。";
    case DecodingError::Kind::keyNotFound: return "必要な項目がないため、データを読み込めませんでした。";
    case DecodingError::Kind::dataCorrupted: break;
    }
    return "データが正しい形式ではないため、読み込めませんでした。";
}

// The library's three number representations share one name here; binary and discarded values fall
// to the default.
const char* typeName(const Json& j) {
    switch (j.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "number";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    default: return "value";
    }
}
} // namespace

// The base class is constructed before the members, so the message reads `path` before it is moved
// into path_. The kind's numeric value becomes the code, for example 2 for keyNotFound.
DecodingError::DecodingError(Kind kind, std::string path, std::string detail)
    : Error("DecodingError", platformnames::decodingError, static_cast<std::int64_t>(kind),
            std::string(kindDescription(kind)) + " (" + (path.empty() ? std::string("<root>") : path) + ": " +
                detail + ")"),
      kind_(kind),
      path_(std::move(path)) {}

std::shared_ptr<const Error> DecodingError::clone() const { return std::make_shared<DecodingError>(*this); }
// Throws a copy with this concrete type, so a handler for DecodingError still matches when the
// error was held through a base pointer.
void DecodingError::rethrow() const { throw *this; }

EncodingError::EncodingError(std::string path, std::string detail)
    : Error("EncodingError", platformnames::encodingError, 0,
            "データを書き出せませんでした。 (" + (path.empty() ? std::string("<root>") : path) + ": " + detail + ")") {}

std::shared_ptr<const Error> EncodingError::clone() const { return std::make_shared<EncodingError>(*this); }
void EncodingError::rethrow() const { throw *this; }

namespace {

std::string tooDeep() {
    return "arrays and objects nested deeper than " + std::to_string(kMaxNestingDepth) + " levels";
}

// The library's document builder, counting the arrays and objects open at
// each moment and the way into them, so a document nested past the limit
// fails where it does, before anything recursive touches it.
class DepthLimitedBuilder {
public:
    // The second argument makes the library's builder throw on a syntax error; parse() relies on
    // that.
    explicit DepthLimitedBuilder(Json& result) : dom_(result, true) {}

    bool null() {
        element();
        return dom_.null();
    }
    bool boolean(bool v) {
        element();
        return dom_.boolean(v);
    }
    bool number_integer(Json::number_integer_t v) {
        element();
        return dom_.number_integer(v);
    }
    bool number_unsigned(Json::number_unsigned_t v) {
        element();
        return dom_.number_unsigned(v);
    }
    bool number_float(Json::number_float_t v, const Json::string_t& text) {
        element();
        return dom_.number_float(v, text);
    }
    bool string(Json::string_t& v) {
        element();
        return dom_.string(v);
    }
    bool binary(Json::binary_t& v) {
        element();
        return dom_.binary(v);
    }
    bool start_object(std::size_t n) {
        // Runs before the library's builder sees the event, so a refused container is never added
        // to the tree.
        open(false);
        return dom_.start_object(n);
    }
    bool key(Json::string_t& k) {
        // Key events arrive only inside an object, so a frame exists. The next key overwrites this
        // one, leaving the frame at the member being read.
        frames_.back().key = k;
        return dom_.key(k);
    }
    bool end_object() {
        frames_.pop_back();
        return dom_.end_object();
    }
    bool start_array(std::size_t n) {
        open(true);
        return dom_.start_array(n);
    }
    bool end_array() {
        frames_.pop_back();
        return dom_.end_array();
    }
    template <class Exception>
    bool parse_error(std::size_t position, const std::string& lastToken, const Exception& e) {
        return dom_.parse_error(position, lastToken, e);
    }

private:
    // One open container: an array uses `elements`, the number of values begun so far, and an
    // object uses `key`.
    struct Frame {
        bool array;
        std::size_t elements = 0;
        std::string key{};
    };

    void element() {
        if (!frames_.empty() && frames_.back().array) ++frames_.back().elements;
    }
    void open(bool array) {
        // The new container is itself a value of its parent, so it is counted there first;
        // otherwise path() would name the previous element, or wrap below zero for the first.
        element();
        // With 512 containers open, the 513th is refused; exactly 512 levels pass.
        if (frames_.size() >= static_cast<std::size_t>(kMaxNestingDepth)) {
            throw DecodingError(DecodingError::Kind::dataCorrupted, path(), tooDeep());
        }
        frames_.push_back(Frame{array});
    }
    // The way to the value being read, in the Reader's notation.
    std::string path() const {
        std::string out;
        for (const auto& f : frames_) {
            if (f.array) {
                // The count already includes the value being read, hence the minus one: key
                // "books" followed by an array that has begun its fourth element gives books[3].
                out += "[" + std::to_string(f.elements - 1) + "]";
            } else {
                if (!out.empty()) out += '.';
                out += f.key;
            }
        }
        return out;
    }

    nlohmann::detail::json_sax_dom_parser<Json> dom_;
    std::vector<Frame> frames_;
};

} // namespace

Json parse(std::string_view text) {
    try {
        Json result;
        DepthLimitedBuilder builder(result);
        // A syntax error, including text left over after the value, leaves by exception, so the
        // returned bool adds nothing.
        Json::sax_parse(text.begin(), text.end(), &builder);
        return result;
    } catch (const nlohmann::json::exception& e) {
        throw DecodingError(DecodingError::Kind::dataCorrupted, "", std::string("invalid JSON: ") + e.what());
    }
}

Reader::Reader(const Json& value, std::string path, int depth) : value_(&value), path_(std::move(path)), depth_(depth) {
    // A container at depth 512 would be the 513th level, while a string or number there is still
    // accepted. fail() reads path_, which is already set at this point.
    if (depth_ >= kMaxNestingDepth && value.is_structured()) fail(DecodingError::Kind::dataCorrupted, tooDeep());
}

// Passes null through to the codec, unlike member(), and needs no second lookup.
Reader Reader::entry(std::string_view key, const Json& value) const { return Reader(value, childPath(key), depth_ + 1); }

std::string Reader::childPath(std::string_view key) const {
    if (path_.empty()) return std::string(key);
    return path_ + "." + std::string(key);
}

void Reader::fail(DecodingError::Kind kind, const std::string& detail) const {
    throw DecodingError(kind, path_, detail);
}

void Reader::requireObject() const {
    if (!value_->is_object()) fail(DecodingError::Kind::typeMismatch, std::string("expected object, found ") + typeName(*value_));
}

void Reader::requireArray() const {
    if (!value_->is_array()) fail(DecodingError::Kind::typeMismatch, std::string("expected array, found ") + typeName(*value_));
}

Reader Reader::member(std::string_view key) const {
    requireObject();
    auto it = value_->find(key);
    if (it == value_->end()) {
        // Thrown directly rather than through fail(), which would report the path of the object
        // instead of the missing member.
        throw DecodingError(DecodingError::Kind::keyNotFound, childPath(key), "no value for key \"" + std::string(key) + "\"");
    }
    if (it->is_null()) {
        throw DecodingError(DecodingError::Kind::valueNotFound, childPath(key), "null for a required value");
    }
    return Reader(*it, childPath(key), depth_ + 1);
}

std::optional<Reader> Reader::optionalMember(std::string_view key) const {
    // Only a missing or null member is forgiven: asking a value that is not an object still fails.
    requireObject();
    auto it = value_->find(key);
    if (it == value_->end() || it->is_null()) return std::nullopt;
    return Reader(*it, childPath(key), depth_ + 1);
}

bool Reader::has(std::string_view key) const {
    if (!value_->is_object()) return false;
    auto it = value_->find(key);
    return it != value_->end() && !it->is_null();
}

// The caller must have checked for an array and an index below size(), as the vector codec does;
// the library does not check the bound here.
Reader Reader::element(std::size_t index) const {
    return Reader((*value_)[index], path_ + "[" + std::to_string(index) + "]", depth_ + 1);
}

std::string Codec<std::string>::read(const Reader& r) {
    if (!r.json().is_string()) {
        r.fail(DecodingError::Kind::typeMismatch, std::string("expected string, found ") + typeName(r.json()));
    }
    return r.json().get<std::string>();
}

bool Codec<bool>::read(const Reader& r) {
    if (!r.json().is_boolean()) {
        r.fail(DecodingError::Kind::typeMismatch, std::string("expected bool, found ") + typeName(r.json()));
    }
    return r.json().get<bool>();
}

std::int64_t Codec<std::int64_t>::read(const Reader& r) {
    const Json& j = r.json();
    // is_number_integer() is also true for unsigned values, so they are excluded; one above the
    // signed maximum would come out negative.
    if (j.is_number_integer() && !j.is_number_unsigned()) return j.get<std::int64_t>();
    if (j.is_number_unsigned()) {
        auto u = j.get<std::uint64_t>();
        // 9223372036854775807 is the largest value accepted; 9223372036854775808 still parses as
        // unsigned and fails below.
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(u);
        r.fail(DecodingError::Kind::dataCorrupted, "number " + j.dump() + " does not fit in a 64-bit integer");
    }
    if (j.is_number_float()) {
        double d = j.get<double>();
        // An integral number written with a fraction ("3.0") is accepted; 3.5
        // and values beyond 64 bits are not. The parser reads an integer too
        // large for 64 bits as the nearest double, and -2^63 is also the
        // nearest double of -2^63 - 1 and its neighbours, so that bound is
        // refused as a double too: -2^63 itself arrives as an integer.
        if (std::isfinite(d) && std::trunc(d) == d && d > -9223372036854775808.0 && d < 9223372036854775808.0) {
            return static_cast<std::int64_t>(d);
        }
        r.fail(DecodingError::Kind::dataCorrupted, "number " + j.dump() + " is not a 64-bit integer");
    }
    r.fail(DecodingError::Kind::typeMismatch, std::string("expected integer, found ") + typeName(j));
}

int Codec<int>::read(const Reader& r) {
    // Inherits the 64-bit rules, so 3.0 reads as 3, and then narrows: 2147483648 fails as
    // corrupted data, not as a type mismatch.
    auto v = Codec<std::int64_t>::read(r);
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) {
        r.fail(DecodingError::Kind::dataCorrupted, "number " + std::to_string(v) + " does not fit in a 32-bit integer");
    }
    return static_cast<int>(v);
}

double Codec<double>::read(const Reader& r) {
    if (!r.json().is_number()) {
        r.fail(DecodingError::Kind::typeMismatch, std::string("expected number, found ") + typeName(r.json()));
    }
    // Integers are accepted too, but above 2^53 they may be rounded: 9007199254740993 becomes
    // 9007199254740992.
    return r.json().get<double>();
}

} // namespace tomelet::json
