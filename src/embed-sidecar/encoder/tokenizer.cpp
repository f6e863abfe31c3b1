/*
 * Turns a JSON tokenizer definition into a chain of functions and runs text through it to get
 * token ids. Loading builds an optional normaliser, an optional pre-tokenizer, the ids to put
 * around a text, and a Unigram model; a component kind it doesn't know raises an error. Encoding
 * first cuts added tokens out of the raw text, then sends each stretch between them through
 * normaliser, pre-tokenizer and model in that order. The ids collect in one list, which is wrapped
 * at the end. Nothing built here may keep a view into the JSON, which is gone once loading
 * returns.
 */
#include "embed-sidecar/encoder/tokenizer.h"

#include "embed-sidecar/encoder/encoder_error.h"
#include "embed-sidecar/encoder/precompiled_charsmap.h"
#include "embed-sidecar/encoder/unigram_model.h"
#include "platform/core/files.h"
#include "platform/core/text.h"

#include <simdjson.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <functional>
#include <map>

namespace tomelet {

namespace {

using Json = simdjson::dom::element;
using Normalizer = std::function<std::string(std::string_view)>;
// Splits a list of words further; `atTextStart` says whether the first word
// begins the whole text.
using PreTokenizer = std::function<std::vector<std::string>(std::vector<std::string>, bool atTextStart)>;

// A definition that can't be followed exactly stops loading, because a skipped step would give ids
// the model was not trained on.
[[noreturn]] void unsupported(const std::string& what) {
    throw EncoderError("unsupported tokenizer definition: " + what);
}

std::string stringField(Json object, const char* key) {
    std::string_view value;
    // simdjson's `get` returns an error code, so a true condition here and in the checks below
    // means the lookup or the conversion failed.
    if (object[key].get(value)) unsupported(std::string("missing text field \"") + key + "\"");
    return std::string(value);
}

bool boolField(Json object, const char* key, bool fallback) {
    bool value = fallback;
    auto error = object[key].get(value);
    // A missing field and an explicit null both give the fallback; another type, such as the text
    // "true", is refused.
    if (error && error != simdjson::NO_SUCH_FIELD) {
        if (object[key].is_null()) return fallback;
        unsupported(std::string("non-boolean field \"") + key + "\"");
    }
    return value;
}

std::string typeOf(Json object) {
    std::string_view type;
    if (object["type"].get(type)) unsupported("component without a type");
    return std::string(type);
}

// Collects 6 bits per character and emits a byte whenever 8 are there. "QQ==" gives 16 twice: 12
// bits with the value 1040, whose top 8 are 65, the letter A. The 4 bits left over are dropped.
std::string decodeBase64(std::string_view text) {
    auto digit = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        // Both the standard and the URL-safe alphabet are accepted, even mixed.
        if (c == '+' || c == '-') return 62;
        if (c == '/' || c == '_') return 63;
        return -1;
    };
    std::string out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        // Padding and line breaks are skipped wherever they stand; the output length follows from
        // the digits alone.
        if (c == '=' || c == '\n' || c == '\r') continue;
        const int d = digit(c);
        if (d < 0) throw EncoderError("precompiled character map is not valid base64");
        buffer = (buffer << 6) | std::uint32_t(d);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xff));
        }
    }
    return out;
}

bool isWhiteSpace(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

std::string stripped(std::string_view text, bool left, bool right) {
    // Works on whole code points, because white space such as U+3000 takes several bytes in UTF-8.
    // Text that is all white space comes out empty when either side is stripped.
    std::u32string chars = text::toUTF32(text);
    std::size_t begin = 0, end = chars.size();
    if (left) {
        while (begin < end && isWhiteSpace(chars[begin])) ++begin;
    }
    if (right) {
        while (end > begin && isWhiteSpace(chars[end - 1])) --end;
    }
    return text::fromUTF32(std::u32string_view(chars).substr(begin, end - begin));
}

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
    // An empty `from` would be found at every position without moving `at` forward, and the loop
    // would never end.
    if (from.empty()) return std::string(text);
    std::string out;
    std::size_t at = 0;
    for (;;) {
        const std::size_t next = text.find(from, at);
        if (next == std::string_view::npos) break;
        out.append(text.substr(at, next - at));
        out.append(to);
        // The search goes on after the match in the original text, so inserted text is not
        // searched again: replacing "aa" by "b" turns "aaa" into "ba".
        at = next + from.size();
    }
    out.append(text.substr(at));
    return out;
}

Normalizer regexReplacer(const std::string& pattern, const std::string& content) {
    UErrorCode status = U_ZERO_ERROR;
    // Shared ownership lets the returned function be copied, as std::function requires, while the
    // pattern is compiled just once.
    std::shared_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, status));
    if (U_FAILURE(status) || !compiled) unsupported("regular expression " + pattern);
    // The replacement is literal text: escape what the regex engine would expand.
    std::string literal;
    for (char c : content) {
        if (c == '$' || c == '\\') literal.push_back('\\');
        literal.push_back(c);
    }
    const icu::UnicodeString replacement = icu::UnicodeString::fromUTF8(literal);
    return [compiled, replacement](std::string_view text) {
        UErrorCode status = U_ZERO_ERROR;
        // The matcher keeps a reference to its input, so the string must be a named local that
        // outlives it.
        const icu::UnicodeString input = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
        // A matcher holds the state of one search, so each call makes its own; the compiled
        // pattern is only read.
        std::unique_ptr<icu::RegexMatcher> matcher(compiled->matcher(input, status));
        icu::UnicodeString result = matcher->replaceAll(replacement, status);
        if (U_FAILURE(status)) throw EncoderError("text replacement failed in the tokenizer");
        std::string out;
        result.toUTF8String(out);
        return out;
    };
}

Normalizer makeNormalizer(Json spec) {
    // A null result means there is nothing to do; callers test for it before they call or store
    // the function.
    if (spec.is_null()) return nullptr;
    const std::string type = typeOf(spec);
    if (type == "Sequence") {
        std::vector<Normalizer> steps;
        simdjson::dom::array list;
        if (spec["normalizers"].get(list)) unsupported("normalizer sequence without a list");
        for (Json item : list) {
            // Steps that do nothing are left out here, so the loop below never calls an empty
            // function.
            if (auto step = makeNormalizer(item)) steps.push_back(std::move(step));
        }
        return [steps](std::string_view text) {
            std::string current(text);
            // Each step sees the output of the one before, so the order in the definition matters.
            for (const auto& step : steps) current = step(current);
            return current;
        };
    }
    if (type == "Precompiled") {
        std::string_view blob;
        if (spec["precompiled_charsmap"].is_null()) return nullptr;
        if (spec["precompiled_charsmap"].get(blob)) unsupported("precompiled normaliser without its map");
        // The map is decoded once, at load time, and shared by all copies of the function.
        auto map = std::make_shared<PrecompiledCharsMap>(decodeBase64(blob));
        return [map](std::string_view text) { return map->normalize(text); };
    }
    if (type == "Replace") {
        const std::string content = stringField(spec, "content");
        Json pattern;
        if (spec["pattern"].get(pattern)) unsupported("replacement without a pattern");
        std::string_view literal;
        // The pattern is an object with either a "String" key, matched literally, or a "Regex"
        // key. The literal form is tried first.
        if (!pattern["String"].get(literal)) {
            // `literal` is a view into the parsed JSON, so the function takes its own copy.
            return [from = std::string(literal), content](std::string_view text) {
                return replaceAll(text, from, content);
            };
        }
        std::string_view regex;
        if (pattern["Regex"].get(regex)) unsupported("replacement pattern of unknown kind");
        return regexReplacer(std::string(regex), content);
    }
    if (type == "Strip") {
        const bool left = boolField(spec, "strip_left", true), right = boolField(spec, "strip_right", true);
        return [left, right](std::string_view text) { return stripped(text, left, right); };
    }
    if (type == "NFKC") return [](std::string_view text) { return text::nfkc(text); };
    if (type == "NFC") return [](std::string_view text) { return text::nfc(text); };
    if (type == "NFD") return [](std::string_view text) { return text::nfd(text); };
    if (type == "Lowercase") return [](std::string_view text) { return text::lowercased(text); };
    unsupported("normalizer " + type);
}

// Splits before every occurrence of the separator, which stays with the text
// after it.
std::vector<std::string> splitBefore(const std::string& text, const std::string& separator) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t at = text.find(separator, separator.size()); at != std::string::npos;
         at = text.find(separator, at + separator.size())) {
        if (at > start) out.push_back(text.substr(start, at - start));
        start = at;
    }
    if (start < text.size()) out.push_back(text.substr(start));
    return out;
}

PreTokenizer makePreTokenizer(Json spec) {
    if (spec.is_null()) return nullptr;
    const std::string type = typeOf(spec);
    if (type == "Sequence") {
        std::vector<PreTokenizer> steps;
        simdjson::dom::array list;
        if (spec["pretokenizers"].get(list)) unsupported("pre-tokenizer sequence without a list");
        for (Json item : list) {
            if (auto step = makePreTokenizer(item)) steps.push_back(std::move(step));
        }
        return [steps](std::vector<std::string> words, bool atTextStart) {
            // Every step gets the same `atTextStart`, which describes the segment as a whole and
            // not the words an earlier step made.
            for (const auto& step : steps) words = step(std::move(words), atTextStart);
            return words;
        };
    }
    if (type == "Metaspace") {
        const std::string replacement = stringField(spec, "replacement");
        // An explicit "prepend_scheme" overrides the boolean; without one, "add_prefix_space"
        // decides between "always" and "never".
        std::string scheme = boolField(spec, "add_prefix_space", true) ? "always" : "never";
        std::string_view named;
        if (!spec["prepend_scheme"].get(named)) scheme = std::string(named);
        if (scheme != "always" && scheme != "first" && scheme != "never") unsupported("prepend scheme " + scheme);
        const bool split = boolField(spec, "split", true);
        return [replacement, scheme, split](std::vector<std::string> words, bool atTextStart) {
            std::vector<std::string> out;
            for (std::size_t i = 0; i < words.size(); ++i) {
                // Spaces are replaced before the prefix is considered, so a word that began with a
                // space already starts with the replacement. With "▁" and splitting on, "hello
                // world" becomes "▁hello▁world" and then "▁hello" and "▁world".
                std::string word = replaceAll(words[i], " ", replacement);
                // "first" marks just the opening word of the whole text; a segment that follows an
                // added token gets no mark from it.
                const bool prepend = scheme == "always" || (scheme == "first" && atTextStart && i == 0);
                // `rfind` with position 0 tests for a prefix. A word that has the replacement in
                // front does not get a second one, and an empty word stays empty.
                if (prepend && !word.empty() && word.rfind(replacement, 0) != 0) word = replacement + word;
                if (!split) {
                    out.push_back(std::move(word));
                    continue;
                }
                for (auto& part : splitBefore(word, replacement)) out.push_back(std::move(part));
            }
            return out;
        };
    }
    if (type == "WhitespaceSplit") {
        return [](std::vector<std::string> words, bool) {
            std::vector<std::string> out;
            for (const auto& word : words) {
                std::u32string current;
                // Cuts at each white-space character and drops it. Since an empty `current` is not
                // emitted, runs of white space and white space at either end make no empty words.
                for (char32_t c : text::toUTF32(word)) {
                    if (isWhiteSpace(c)) {
                        if (!current.empty()) out.push_back(text::fromUTF32(current));
                        current.clear();
                    } else {
                        current.push_back(c);
                    }
                }
                if (!current.empty()) out.push_back(text::fromUTF32(current));
            }
            return out;
        };
    }
    unsupported("pre-tokenizer " + type);
}

// A token that is found in the raw text and turned directly into its id, past the normaliser and
// the model. The strip flags make it swallow the white space next to it on that side.
struct AddedToken {
    std::int64_t id = 0;
    std::string content;
    bool leftStrip = false;
    bool rightStrip = false;
};

} // namespace

// Everything loading produces. It is filled in once by `fromJSON`, and encoding reads it through a
// const reference.
struct Tokenizer::Definition {
    std::vector<AddedToken> added;
    Normalizer normalizer;
    PreTokenizer preTokenizer;
    std::unique_ptr<UnigramModel> model;
    // Ids around a single text; `sequenceAt` is where the text's own ids go.
    std::vector<std::int64_t> wrapping;
    std::size_t sequenceAt = 0;

    // Handles one stretch of text without added tokens. The normalised text starts as a single
    // word, which the pre-tokenizer may split. `ids` is shared by all segments of a text, so
    // results have to be added at its end.
    void encodeSegment(std::string_view text, bool atTextStart, std::vector<std::int64_t>& ids) const {
        std::string normalized = normalizer ? normalizer(text) : std::string(text);
        std::vector<std::string> words{std::move(normalized)};
        if (preTokenizer) words = preTokenizer(std::move(words), atTextStart);
        for (const auto& word : words) model->encode(word, ids);
    }
};

namespace {

// The ids a post-processor puts around one text.
void readPostProcessor(Json spec, Tokenizer::Definition& d) {
    if (spec.is_null()) return;
    const std::string type = typeOf(spec);
    if (type == "RobertaProcessing" || type == "BertProcessing") {
        simdjson::dom::array cls, sep;
        std::int64_t clsID = 0, sepID = 0;
        // Each marker is a pair of text and id, so the id is at index 1. The conditions run from
        // left to right: an id is read only after its pair was found.
        if (spec["cls"].get(cls) || spec["sep"].get(sep) || cls.at(1).get(clsID) || sep.at(1).get(sepID)) {
            unsupported("post-processor " + type + " without its markers");
        }
        // The first id goes before the text and the second after it, hence the insertion point 1.
        d.wrapping = {clsID, sepID};
        d.sequenceAt = 1;
        return;
    }
    if (type == "TemplateProcessing") {
        std::map<std::string, std::vector<std::int64_t>> specials;
        simdjson::dom::object table;
        // The table may be absent. A template that then names a special token fails at the lookup
        // below.
        if (!spec["special_tokens"].get(table)) {
            for (auto field : table) {
                simdjson::dom::array ids;
                if (field.value["ids"].get(ids)) unsupported("template special token without ids");
                // One special token may stand for several ids, and they are kept in order.
                auto& list = specials[std::string(field.key)];
                for (Json id : ids) {
                    std::int64_t v;
                    if (id.get(v)) unsupported("template special token id is not a number");
                    list.push_back(v);
                }
            }
        }
        simdjson::dom::array single;
        if (spec["single"].get(single)) unsupported("template without a single-text form");
        bool sawSequence = false;
        for (Json piece : single) {
            Json inner;
            if (!piece["Sequence"].get(inner)) {
                // `sequenceAt` holds one insertion point, so the text can appear just once.
                if (sawSequence) unsupported("template with the text twice");
                sawSequence = true;
                // The ids gathered so far go before the text, those added later after it. A
                // template of <s> with id 0, the text, and </s> with id 2 gives a wrapping of {0,
                // 2} and a position of 1.
                d.sequenceAt = d.wrapping.size();
                continue;
            }
            if (piece["SpecialToken"].get(inner)) unsupported("template piece of unknown kind");
            // Here "id" is the token's name in the table above, not a number.
            const std::string name = stringField(inner, "id");
            auto it = specials.find(name);
            if (it == specials.end()) unsupported("template names an undefined special token " + name);
            d.wrapping.insert(d.wrapping.end(), it->second.begin(), it->second.end());
        }
        // Without this check the position would stay 0 and the text would silently go before all
        // the markers.
        if (!sawSequence) unsupported("template without the text");
        return;
    }
    unsupported("post-processor " + type);
}

std::unique_ptr<UnigramModel> readModel(Json spec) {
    std::string_view type = "Unigram";
    // A model without a type is read as Unigram; a type that is present but not text is refused.
    if (auto e = spec["type"].get(type); e && e != simdjson::NO_SUCH_FIELD) unsupported("model type");
    if (type != "Unigram") unsupported("model " + std::string(type));
    simdjson::dom::array vocab;
    if (spec["vocab"].get(vocab)) unsupported("Unigram model without a vocabulary");
    std::vector<UnigramModel::Piece> pieces;
    for (Json entry : vocab) {
        simdjson::dom::array pair;
        std::string_view text;
        double score = 0;
        if (entry.get(pair) || pair.at(0).get(text) || pair.at(1).get(score)) {
            unsupported("vocabulary entry is not a [piece, score] pair");
        }
        // Pieces keep the order of the vocabulary list, and their text is copied out of the JSON.
        pieces.push_back({std::string(text), score});
    }
    std::optional<std::int64_t> unknown;
    std::int64_t unknownID = 0;
    // A missing or null "unk_id" leaves `unknown` empty.
    if (!spec["unk_id"].get(unknownID)) unknown = unknownID;
    return std::make_unique<UnigramModel>(std::move(pieces), unknown, boolField(spec, "byte_fallback", false));
}

} // namespace

Tokenizer::Tokenizer(std::unique_ptr<Definition> definition) : definition_(std::move(definition)) {}
// Defaulted here, after `Definition` is complete, because unique_ptr needs the whole type to
// delete it.
Tokenizer::~Tokenizer() = default;

std::unique_ptr<Tokenizer> Tokenizer::fromFile(const std::filesystem::path& path) {
    return fromJSON(files::readFile(path));
}

std::unique_ptr<Tokenizer> Tokenizer::fromJSON(std::string_view json) {
    // The parser owns the document that `root` and every view taken from it point into, so it has
    // to live until the definition is built.
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    // `is_object` is asked only when parsing succeeded; otherwise `root` has not been set.
    if (parser.parse(json.data(), json.size()).get(root) || !root.is_object()) {
        throw EncoderError("tokenizer definition is not a JSON object");
    }
    auto d = std::make_unique<Definition>();
    simdjson::dom::array added;
    if (!root["added_tokens"].get(added)) {
        for (Json token : added) {
            AddedToken t;
            if (token["id"].get(t.id)) unsupported("added token without an id");
            t.content = stringField(token, "content");
            t.leftStrip = boolField(token, "lstrip", false);
            t.rightStrip = boolField(token, "rstrip", false);
            // Tokens with empty content are dropped: they would match at every position with
            // length 0, and `encode` would never move on.
            if (!t.content.empty()) d->added.push_back(std::move(t));
        }
    }
    Json component;
    // A missing component leaves its member empty, and a null one is handled by the function that
    // reads it. Only the model is required.
    if (!root["normalizer"].get(component)) d->normalizer = makeNormalizer(component);
    if (!root["pre_tokenizer"].get(component)) d->preTokenizer = makePreTokenizer(component);
    if (!root["post_processor"].get(component)) readPostProcessor(component, *d);
    if (root["model"].get(component)) unsupported("no model");
    d->model = readModel(component);
    return std::unique_ptr<Tokenizer>(new Tokenizer(std::move(d)));
}

// Asks the model alone; the list of added tokens is not counted in.
std::size_t Tokenizer::vocabularySize() const { return definition_->model->size(); }

std::vector<std::int64_t> Tokenizer::encode(std::string_view text, bool addSpecialTokens) const {
    const Definition& d = *definition_;
    std::vector<std::int64_t> ids;
    // Added tokens are cut out of the raw text first, longest match at the
    // leftmost place; the text between them is tokenised on its own.
    std::size_t segmentStart = 0, at = 0;
    while (at < text.size()) {
        const AddedToken* match = nullptr;
        for (const auto& token : d.added) {
            // `compare` shortens the range at the end of the text, so a token longer than what is
            // left can't match. Between tokens of equal length the earlier one in the list stays.
            if (text.compare(at, token.content.size(), token.content) == 0 &&
                (!match || token.content.size() > match->content.size())) {
                match = &token;
            }
        }
        if (!match) {
            ++at;
            continue;
        }
        std::size_t cutStart = at, cutEnd = at + match->content.size();
        // Stripping stops at `segmentStart`, so it can't reach back into text that was already
        // turned into ids.
        if (match->leftStrip) {
            while (cutStart > segmentStart && std::isspace(static_cast<unsigned char>(text[cutStart - 1]))) --cutStart;
        }
        if (match->rightStrip) {
            while (cutEnd < text.size() && std::isspace(static_cast<unsigned char>(text[cutEnd]))) ++cutEnd;
        }
        // The text before the token must be encoded before the token's id is appended, or the ids
        // would be out of order. An empty stretch, as between two adjacent tokens, is skipped.
        if (cutStart > segmentStart) d.encodeSegment(text.substr(segmentStart, cutStart - segmentStart), segmentStart == 0, ids);
        ids.push_back(match->id);
        // Goes on after the token and any white space it swallowed, so neither is tokenised again.
        segmentStart = at = cutEnd;
    }
    if (segmentStart < text.size()) d.encodeSegment(text.substr(segmentStart), segmentStart == 0, ids);
    // Empty text still gets its surrounding ids when they are asked for.
    if (!addSpecialTokens || d.wrapping.empty()) return ids;
    // Puts the text's ids at the insertion point: a wrapping of {0, 2} with position 1 and ids {5,
    // 6} give {0, 5, 6, 2}.
    std::vector<std::int64_t> wrapped(d.wrapping.begin(), d.wrapping.begin() + std::ptrdiff_t(d.sequenceAt));
    wrapped.insert(wrapped.end(), ids.begin(), ids.end());
    wrapped.insert(wrapped.end(), d.wrapping.begin() + std::ptrdiff_t(d.sequenceAt), d.wrapping.end());
    return wrapped;
}

} // namespace tomelet
