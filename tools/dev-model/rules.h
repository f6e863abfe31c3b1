// How the development model answers: each kind of request the application
// sends carries its own JSON Schema in "format", and each rule recognises one
// schema and builds an answer from the request alone. A new kind of request
// is one more rule in the table of rules.cpp.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace devmodel {

using Json = nlohmann::json;

// What a rule reads of one /api/chat request.
struct ChatRequest {
    Json body;            // the whole request
    std::string system;   // the system message's content
    std::string prompt;   // the last user message's content
    Json format;          // the JSON Schema the answer must match
};

struct Rule {
    std::string name;
    // Whether `format` is this rule's schema.
    std::function<bool(const Json& format)> recognises;
    // The answer (a JSON value the assistant message carries as text).
    // Throws std::runtime_error when the request can't be answered.
    std::function<Json(const ChatRequest& request)> answer;
    // The answer spoilt as a faulty model would spoil it: it still matches
    // the schema but fails the application's own checks. Empty for a rule
    // that has no such fault.
    std::function<Json(Json answer, const ChatRequest& request)> spoil;
};

// Every rule, in the order they are tried.
const std::vector<Rule>& rules();
// The rule called `name`, or null.
const Rule* ruleNamed(const std::string& name);

// The top-level property names of an object schema, sorted.
std::vector<std::string> propertyNames(const Json& format);

// The JSON of the line that follows `marker` in `prompt`.
std::optional<Json> jsonAfter(const std::string& prompt, const std::string& marker);

// UTF-8 text as code points and back (a bad byte becomes U+FFFD).
std::u32string decodedUTF8(const std::string& text);
std::string encodedUTF8(std::u32string_view text);

// The rules, one function each.
Rule pageLayoutRule();
Rule structureRule();
// The level a heading's numbering gives it, if it is numbered.
std::optional<long long> numberedLevel(const std::string& heading);
Rule bibliographyRule();
// Polished Markdown and HTML exports of a run of pages.
Rule exportRule();

// Figure crop review and verification, and figure descriptions.
Rule figureCropRule();
Rule figureDescriptionRule();

} // namespace devmodel
