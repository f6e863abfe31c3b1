#include "agent/readmodel/relevance.h"

#include "platform/core/collation.h"
#include "platform/core/text.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <simdjson.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tomelet::TomeletDoclingProjection {

namespace {

using Key = std::u16string;
using KeyView = std::u16string_view;

enum class Form { nfc, nfd, nfkc };

const icu::Normalizer2& normalizer(Form form) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = nullptr;
    switch (form) {
    case Form::nfd: n = icu::Normalizer2::getNFDInstance(status); break;
    case Form::nfc: n = icu::Normalizer2::getNFCInstance(status); break;
    case Form::nfkc: n = icu::Normalizer2::getNFKCInstance(status); break;
    }
    if (U_FAILURE(status) || !n) throw std::runtime_error("ICU normalizer unavailable");
    return *n;
}

// ICU measures text in 32 bits; longer text is read up to that length.
icu::StringPiece piece(std::string_view utf8) {
    return icu::StringPiece(utf8.data(), static_cast<int32_t>(std::min<std::size_t>(utf8.size(), INT32_MAX)));
}

bool turkicCaseRules() {
    const auto language = text::processLocaleLanguage();
    return language == "tr" || language == "az";
}

Key toKey(const icu::UnicodeString& u) { return Key(reinterpret_cast<const char16_t*>(u.getBuffer()), static_cast<std::size_t>(u.length())); }

Key foldedKey(std::string_view utf8, bool turkic) {
    UErrorCode status = U_ZERO_ERROR;
    // Ill-formed bytes become U+FFFD.
    const auto source = icu::UnicodeString::fromUTF8(piece(utf8));
    auto text = normalizer(Form::nfkc).normalize(source, status);
    text.foldCase(turkic ? U_FOLD_CASE_EXCLUDE_SPECIAL_I : U_FOLD_CASE_DEFAULT);
    // Diacritics are the nonspacing marks of the canonical decomposition;
    // the rest composes again. White space goes in the same pass.
    const auto decomposed = normalizer(Form::nfd).normalize(text, status);
    Key kept;
    kept.reserve(static_cast<std::size_t>(decomposed.length()));
    const char16_t* units = decomposed.getBuffer();
    for (int32_t i = 0; i < decomposed.length();) {
        const int32_t at = i;
        UChar32 c;
        U16_NEXT(units, i, decomposed.length(), c);
        if (u_charType(c) == U_NON_SPACING_MARK || u_isUWhiteSpace(c)) continue;
        kept.append(units + at, units + i);
    }
    const icu::UnicodeString keptAlias(false, kept.data(), static_cast<int32_t>(kept.size()));
    const auto composed = normalizer(Form::nfc).normalize(keptAlias, status);
    if (U_FAILURE(status)) return {};
    return toKey(composed);
}

// Character break iterators are costly to make; one per thread.
icu::BreakIterator& characterIterator() {
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !it) throw std::runtime_error("ICU character break iterator unavailable");
        return it;
    }();
    return *iterator;
}

// Asked of every character of every text a search scores.
bool standsAlone(UChar32 c) { return c >= 0 && text::standsAlone(static_cast<char32_t>(c)); }

// The offsets at which the key's characters start, plus its length, into
// `out` (whose storage is kept for the next text).
void boundariesInto(KeyView key, std::vector<std::size_t>& out) {
    out.clear();
    out.reserve(key.size() + 1);
    // Most text is made only of characters that never join a neighbour into
    // one cluster (grapheme break property Other or Control): each code
    // point is then a character of its own, found without the costlier
    // break iterator.
    bool simple = true;
    for (std::size_t i = 0; i < key.size();) {
        out.push_back(i);
        UChar32 c;
        U16_NEXT(key.data(), i, key.size(), c);
        if (!standsAlone(c)) {
            simple = false;
            break;
        }
    }
    if (simple) {
        out.push_back(key.size());
        return;
    }
    out.clear();
    auto& it = characterIterator();
    // Aliases the key's storage; nothing is copied.
    const icu::UnicodeString alias(false, reinterpret_cast<const UChar*>(key.data()), static_cast<int32_t>(key.size()));
    it.setText(alias);
    for (int32_t p = it.first(); p != icu::BreakIterator::DONE; p = it.next()) out.push_back(static_cast<std::size_t>(p));
    if (out.empty()) out.push_back(0);
}

std::vector<std::size_t> boundaries(KeyView key) {
    std::vector<std::size_t> out;
    boundariesInto(key, out);
    return out;
}

// Calls f(view) for each bigram of the key, in order (duplicates included).
template <class F>
void forEachBigram(KeyView key, const std::vector<std::size_t>& bounds, F&& f) {
    const std::size_t characters = bounds.size() - 1;
    if (characters == 0) return;
    if (characters == 1) {
        f(key);
        return;
    }
    for (std::size_t i = 0; i + 2 < bounds.size(); ++i) f(key.substr(bounds[i], bounds[i + 2] - bounds[i]));
}

std::string toUTF8(KeyView key) {
    std::string out;
    icu::UnicodeString(false, reinterpret_cast<const UChar*>(key.data()), static_cast<int32_t>(key.size())).toUTF8String(out);
    return out;
}

// Terms: the query cut at runs of white space.
std::vector<std::string_view> terms(std::string_view query) {
    std::vector<std::string_view> out;
    const auto* data = reinterpret_cast<const uint8_t*>(query.data());
    const auto length = static_cast<int32_t>(std::min<std::size_t>(query.size(), INT32_MAX));
    int32_t termStart = -1;
    for (int32_t i = 0; i < length;) {
        const int32_t at = i;
        UChar32 c;
        U8_NEXT(data, i, length, c);
        const bool space = c >= 0 && u_isUWhiteSpace(c);
        if (space && termStart >= 0) {
            out.push_back(query.substr(static_cast<std::size_t>(termStart), static_cast<std::size_t>(at - termStart)));
            termStart = -1;
        } else if (!space && termStart < 0) {
            termStart = at;
        }
    }
    if (termStart >= 0) out.push_back(query.substr(static_cast<std::size_t>(termStart)));
    return out;
}

} // namespace

struct RelevanceScorer::Prepared {
    bool turkic = false;
    Key query;  // Q
    std::size_t queryCharacters = 0;
    std::size_t termCount = 0;
    std::vector<Key> termKeys;  // the non-empty ones
    std::unordered_map<KeyView, std::size_t> bigrams;  // views into `query`
    // The first code units of the bigrams: most of a text's bigrams are
    // ruled out by one look at this before they are hashed.
    std::vector<bool> bigramStarts = std::vector<bool>(0x10000, false);
    // Q, the term keys and the bigrams in UTF-8, to be looked for in a
    // key's bytes.
    std::string queryBytes;
    std::vector<std::string> termBytes;
    std::vector<std::string> bigramBytes;
};

namespace {

// Up to this many distinct query bigrams, a plain key is scored by a search
// of its bytes for each (memmem, a few bytes at a step), past it by a look
// at each of the key's own bigrams; a search query is a few words.
constexpr std::size_t kBigramsLookedForInBytes = 16;

bool containsBytes(std::string_view text, std::string_view part) {
    return ::memmem(text.data(), text.size(), part.data(), part.size()) != nullptr;
}

} // namespace

RelevanceScorer::RelevanceScorer(std::string_view query) : prepared_(std::make_unique<Prepared>()) {
    auto& p = *prepared_;
    p.turkic = turkicCaseRules();
    p.query = foldedKey(query, p.turkic);
    if (p.query.empty()) return;
    const auto bounds = boundaries(p.query);
    p.queryCharacters = bounds.size() - 1;
    forEachBigram(p.query, bounds, [&](KeyView bigram) {
        if (p.bigrams.emplace(bigram, p.bigrams.size()).second) p.bigramBytes.push_back(toUTF8(bigram));
        p.bigramStarts[bigram.front()] = true;
    });
    const auto pieces = terms(query);
    p.termCount = pieces.size();
    for (auto piece : pieces) {
        auto key = foldedKey(piece, p.turkic);
        if (key.empty()) continue;
        p.termBytes.push_back(toUTF8(key));
        p.termKeys.push_back(std::move(key));
    }
    p.queryBytes = toUTF8(p.query);
}

RelevanceScorer::~RelevanceScorer() = default;

bool RelevanceScorer::canMatch() const { return !prepared_->query.empty(); }

double RelevanceScorer::score(std::string_view text) const {
    if (prepared_->query.empty()) return 0;
    return scoreFolded(foldedKey(text, prepared_->turkic), nullptr);
}

std::optional<double> RelevanceScorer::scorePlainKey(std::string_view textKey) const {
    const auto& p = *prepared_;
    if (textKey.empty() || textKey.size() > INT32_MAX) return std::nullopt;
    // A key of well-formed code points that each stand alone: each is a
    // character, and Q, the terms and the query's bigrams are in its bytes
    // exactly where they are in its UTF-16. A bigram of two characters
    // found in it is two of its characters; one of a single character (the
    // query's own, when it has one character) is a bigram only of a key of
    // one character, the very same.
    const auto* bytes = reinterpret_cast<const uint8_t*>(textKey.data());
    const auto length = static_cast<int32_t>(textKey.size());
    std::size_t codePoints = 0;
    for (int32_t i = 0; i < length; ++codePoints) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (!standsAlone(c)) return std::nullopt;
    }
    const auto characters = static_cast<double>(codePoints);
    double total = 0;
    if (containsBytes(textKey, p.queryBytes)) total += 100 + 20 * static_cast<double>(p.queryCharacters) / characters;
    if (p.termCount > 0) {
        std::size_t found = 0;
        for (const auto& term : p.termBytes) {
            if (containsBytes(textKey, term)) ++found;
        }
        total += 30 * static_cast<double>(found) / static_cast<double>(p.termCount);
    }
    if (!p.bigrams.empty()) {
        std::size_t shared = 0;
        for (const auto& bigram : p.bigramBytes) {
            if (codePoints == 1 ? textKey == bigram : p.queryCharacters >= 2 && containsBytes(textKey, bigram))
                ++shared;
        }
        total += 20 * static_cast<double>(shared) / static_cast<double>(p.bigrams.size());
    }
    return total;
}

double RelevanceScorer::scoreKey(std::string_view textKey) const {
    if (prepared_->query.empty()) return 0;
    // Most keys: looked for in their bytes, while the query has few enough
    // bigrams that a pass for each costs less than a pass over every bigram
    // of the key.
    if (prepared_->bigramBytes.size() <= kBigramsLookedForInBytes) {
        if (const auto plain = scorePlainKey(textKey)) return *plain;
    }
    // A key is well-formed UTF-8 (folded text): its UTF-16 units are the
    // very key folding gave. Decoded in one pass with the starts of its
    // code points, which are its characters' when none joins a neighbour.
    thread_local Key key;
    thread_local std::vector<std::size_t> starts;
    key.clear();
    starts.clear();
    key.reserve(textKey.size());
    starts.reserve(textKey.size() + 1);
    bool simple = true;
    const auto* bytes = reinterpret_cast<const uint8_t*>(textKey.data());
    const auto length = static_cast<int32_t>(std::min<std::size_t>(textKey.size(), INT32_MAX));
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT_OR_FFFD(bytes, i, length, c);
        starts.push_back(key.size());
        if (U_IS_BMP(c)) {
            key.push_back(static_cast<char16_t>(c));
        } else {
            key.push_back(static_cast<char16_t>(U16_LEAD(c)));
            key.push_back(static_cast<char16_t>(U16_TRAIL(c)));
        }
        simple = simple && standsAlone(c);
    }
    starts.push_back(key.size());
    return scoreFolded(key, simple ? &starts : nullptr);
}

bool RelevanceScorer::matchesKey(std::string_view textKey) const {
    const auto& p = *prepared_;
    if (p.query.empty() || textKey.empty()) return false;
    // Well-formed UTF-8 holds a well-formed text exactly where its UTF-16
    // holds it, so Q and the terms are looked for in the key's own bytes.
    if (!simdjson::validate_utf8(textKey.data(), textKey.size())) return scoreKey(textKey) > 0;
    if (containsBytes(textKey, p.queryBytes)) return true;
    for (const auto& term : p.termBytes) {
        if (containsBytes(textKey, term)) return true;
    }
    // A bigram the texts share is in the key's bytes; only then are the
    // key's characters told apart, to see whether it is one of its bigrams.
    for (const auto& bigram : p.bigramBytes) {
        if (containsBytes(textKey, bigram)) return scoreKey(textKey) > 0;
    }
    return false;
}

double RelevanceScorer::scoreFolded(KeyView key, const std::vector<std::size_t>* characterStarts) const {
    const auto& p = *prepared_;
    if (key.empty()) return 0;
    // Kept per thread: scored for every text, they would be allocated each time.
    thread_local std::vector<std::size_t> found;
    if (!characterStarts) boundariesInto(key, found);
    const auto& bounds = characterStarts ? *characterStarts : found;
    const auto characters = static_cast<double>(bounds.size() - 1);
    double total = 0;
    if (key.find(p.query) != Key::npos) total += 100 + 20 * static_cast<double>(p.queryCharacters) / characters;
    if (p.termCount > 0) {
        std::size_t found = 0;
        for (const auto& term : p.termKeys) {
            if (key.find(term) != Key::npos) ++found;
        }
        total += 30 * static_cast<double>(found) / static_cast<double>(p.termCount);
    }
    if (!p.bigrams.empty()) {
        thread_local std::vector<bool> seen;
        seen.assign(p.bigrams.size(), false);
        std::size_t shared = 0;
        forEachBigram(KeyView(key), bounds, [&](KeyView bigram) {
            if (!p.bigramStarts[bigram.front()]) return;
            auto it = p.bigrams.find(bigram);
            if (it != p.bigrams.end() && !seen[it->second]) {
                seen[it->second] = true;
                ++shared;
            }
        });
        total += 20 * static_cast<double>(shared) / static_cast<double>(p.bigrams.size());
    }
    return total;
}

std::string searchKey(std::string_view text) { return toUTF8(foldedKey(text, turkicCaseRules())); }

bool usesTurkicCaseRules() { return turkicCaseRules(); }

std::set<std::string> characterBigrams(std::string_view text) {
    const auto u = icu::UnicodeString::fromUTF8(piece(text));
    const Key key = toKey(u);
    std::set<std::string> out;
    forEachBigram(key, boundaries(key), [&](KeyView bigram) { out.insert(toUTF8(bigram)); });
    return out;
}

double relevance(std::string_view query, std::string_view text) { return RelevanceScorer(query).score(text); }

} // namespace tomelet::TomeletDoclingProjection
