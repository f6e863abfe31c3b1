/*
 * Feeds the text through the library's event parser into a handler that counts open levels and
 * passes accepted events on to the library's own document builder.
 */
#include "platform/core/bounded_json.h"

namespace tomelet {

namespace {

// The library's document builder, refusing to open a level past the bound
// before anything is built from it.
class BoundedBuilder {
    using Json = nlohmann::json;

public:
    explicit BoundedBuilder(Json& result) : dom_(result, false) {}

    bool null() { return dom_.null(); }
    bool boolean(bool v) { return dom_.boolean(v); }
    bool number_integer(Json::number_integer_t v) { return dom_.number_integer(v); }
    bool number_unsigned(Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
    bool number_float(Json::number_float_t v, const Json::string_t& text) { return dom_.number_float(v, text); }
    bool string(Json::string_t& v) { return dom_.string(v); }
    bool binary(Json::binary_t& v) { return dom_.binary(v); }
    bool start_object(std::size_t n) { return open() && dom_.start_object(n); }
    bool key(Json::string_t& k) { return dom_.key(k); }
    bool end_object() {
        --depth_;
        return dom_.end_object();
    }
    bool start_array(std::size_t n) { return open() && dom_.start_array(n); }
    bool end_array() {
        --depth_;
        return dom_.end_array();
    }
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception&) {
        // Returning false ends the parse; the caller then drops the partly built document.
        return false;
    }

private:
    bool open() {
        // Arrays and objects share one count: with 512 open, the next bracket of either kind
        // returns false, which makes sax_parse stop and fail.
        if (depth_ >= kMaxJSONNestingDepth) return false;
        ++depth_;
        return true;
    }

    nlohmann::detail::json_sax_dom_parser<Json> dom_;
    int depth_ = 0;
};

} // namespace

nlohmann::json parseBoundedJSON(std::string_view text) noexcept {
    try {
        nlohmann::json result;
        BoundedBuilder builder(result);
        // Parsing is strict by default, so text left over after the document fails too. The valid
        // text "null" returns a null value, which is distinct from the discarded one.
        if (nlohmann::json::sax_parse(text.begin(), text.end(), &builder)) return result;
    } catch (...) {
        // Out of memory, or a failure of the library's own.
    }
    return nlohmann::json(nlohmann::json::value_t::discarded);
}

} // namespace tomelet
