// Lexical relevance of a piece of book text for a free-text query: a phrase
// test, the query's white-space separated terms and the overlap of
// two-character sequences, over texts folded for comparison. Characters are
// user-perceived characters (grapheme clusters) throughout.
//
// This folding is the agent search's own: it removes every diacritic,
// Japanese voicing marks included, unlike the OCR text matcher of the reader.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tomelet::TomeletDoclingProjection {

// NFKC (full-width forms become ordinary ones), then case folded and
// stripped of nonspacing marks under the process locale, then every
// White_Space character removed.
std::string searchKey(std::string_view text);
// Whether the process locale folds case by the Turkic rules (dotted and
// dotless i), which give other search keys.
bool usesTurkicCaseRules();

// Every run of two consecutive characters; a one-character text gives
// itself, the empty text nothing.
std::set<std::string> characterBigrams(std::string_view text);

// With Q and T the search keys of query and text (0 when either is empty):
// 100 + 20·|Q|/|T| when T contains Q, plus 30·(terms found)/(terms), plus
// 20·|bigrams of Q in T|/|bigrams of Q|. Equal texts give 170.
double relevance(std::string_view query, std::string_view text);

// A query folded once and scored against many texts; what search and the
// section matches use. Not thread-safe to share; cheap to make.
class RelevanceScorer {
public:
    explicit RelevanceScorer(std::string_view query);
    ~RelevanceScorer();
    RelevanceScorer(const RelevanceScorer&) = delete;
    RelevanceScorer& operator=(const RelevanceScorer&) = delete;

    // relevance(query, text).
    double score(std::string_view text) const;
    // The same from the text's searchKey, folded beforehand under the case
    // rules the scorer uses.
    double scoreKey(std::string_view textKey) const;
    // scoreKey(textKey) > 0, mostly without telling the key's characters
    // apart.
    bool matchesKey(std::string_view textKey) const;
    // False when the query's key is empty: nothing can match.
    bool canMatch() const;

private:
    // scoreKey of a key whose code points are each a character; none for
    // any other key.
    std::optional<double> scorePlainKey(std::string_view textKey) const;
    // The starts of the key's characters and its length, when known.
    double scoreFolded(std::u16string_view key, const std::vector<std::size_t>* characterStarts) const;

    struct Prepared;
    std::unique_ptr<Prepared> prepared_;
};

} // namespace tomelet::TomeletDoclingProjection
