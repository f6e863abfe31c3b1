/*
 * Finds the handler for a request and builds the JSON replies. A pattern is cut into segments
 * once, when its route is added; match() cuts the request path the same way and compares segment
 * by segment. The parameters it finds go out through a reference, in the map form that Call::param
 * reads by name.
 */
#include "router.h"

#include "codec.h"

#include "platform/core/bounded_json.h"

#include <cctype>

namespace devbackend {

namespace {

// "/a/b" gives "a" and "b". The <= in the loop keeps a trailing empty segment, so "/a/" gives "a"
// and "" and does not match "/a". A path without a leading slash gives no segments.
std::vector<std::string> split(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 1;
    if (path.empty() || path[0] != '/') return parts;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

} // namespace

nlohmann::json Call::jsonBody() const {
    // Browsers send text/plain and form bodies to any address without asking
    // first; a JSON route takes only a body declared as JSON.
    std::string type = request.get_header_value("Content-Type");
    // Drops parameters such as "; charset=utf-8"; with no ';' find() returns npos and the whole
    // value stays.
    type = type.substr(0, type.find(';'));
    while (!type.empty() && type.back() == ' ') type.pop_back();
    for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (type != "application/json") throw HTTPFailure{415, "the body must be application/json"};
    auto value = tomelet::parseBoundedJSON(request.body);
    if (value.is_discarded() || !value.is_object()) {
        throw HTTPFailure{400, "the body is not a JSON object nested at most " +
                                   std::to_string(tomelet::kMaxJSONNestingDepth) + " levels deep"};
    }
    return value;
}

void Router::add(std::string method, std::string pattern, Access access, Handler handler) {
    // Must run before the pattern is moved into the Route below.
    auto segments = split(pattern);
    entries_.push_back(Entry{Route{std::move(method), std::move(pattern), access, std::move(handler)}, std::move(segments)});
}

const Route* Router::match(const std::string& method, const std::string& rawPath,
                           std::map<std::string, std::string>& params) const {
    auto raw = split(rawPath);
    std::vector<std::string> decoded(raw.size());
    // Literals are compared with the raw segment and parameters take the decoded one, so both
    // lists are kept.
    for (std::size_t i = 0; i < raw.size(); ++i) decoded[i] = percentDecode(raw[i]);
    // The route with the most literal segments wins, so "/books/reading-history"
    // is not taken for a book called "reading-history".
    const Entry* best = nullptr;
    std::size_t bestLiterals = 0;
    for (const auto& entry : entries_) {
        if (entry.route.method != method || entry.segments.size() != decoded.size()) continue;
        std::map<std::string, std::string> found;
        bool ok = true;
        std::size_t literals = 0;
        for (std::size_t i = 0; i < decoded.size() && ok; ++i) {
            const auto& want = entry.segments[i];
            if (!want.empty() && want[0] == ':') {
                // "/books/" therefore does not match "/books/:id".
                if (decoded[i].empty()) ok = false;
                else found[want.substr(1)] = decoded[i];
            } else if (want != raw[i]) {
                ok = false;
            } else {
                ++literals;
            }
        }
        // On equal counts the route added first stays. The caller's params change only when a
        // route matches.
        if (ok && (!best || literals > bestLiterals)) {
            best = &entry;
            bestLiterals = literals;
            params = std::move(found);
        }
    }
    // Points into entries_, so a later add() may invalidate it.
    if (best) return &best->route;
    return nullptr;
}

void replyJSON(Call& call, int status, const nlohmann::json& body) {
    call.response.status = status;
    call.response.set_content(body.dump(), "application/json");
}

void replyError(httplib::Response& response, int status, const std::string& message) {
    response.status = status;
    response.set_content(nlohmann::json{{"error", message}}.dump(), "application/json");
}

} // namespace devbackend
