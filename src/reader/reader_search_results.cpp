#include "reader/reader_search_results.h"

#include "annotations/reader_page_description.h"
#include "platform/core/localization.h"
#include "platform/core/text.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

namespace tomelet {

namespace {

// Case- and width-insensitive, canonically composed.
std::string folded(std::string_view text) { return text::caseFolded(text::nfkc(text)); }

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
    std::size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
    return text;
}

std::string trimSpacesAndTabs(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Each character of a text as a search compares it, kept as they are met: a
// results list folds the same few thousand characters of a book for every one
// of its rows.
class CharacterFolds {
public:
    struct Fold {
        bool blank = false;
        std::vector<std::string> characters;
    };
    const Fold& of(const std::string& character) {
        auto found = folds_.find(character);
        if (found == folds_.end()) {
            Fold fold;
            fold.blank = text::isBlank(character);
            if (!fold.blank) fold.characters = text::graphemes(folded(character));
            found = folds_.emplace(character, std::move(fold)).first;
        }
        return found->second;
    }

private:
    std::unordered_map<std::string, Fold> folds_;
};

// A row's text as a snippet reads it: its lines run together, its
// user-perceived characters, the folded characters a search compares (white
// space left out) with the character each came from, and where the query
// matches. Made once for a text: the hits of a frequent word fall many to a
// paragraph, and each row segmenting and folding the whole paragraph again
// cost the results list most of its time.
class SnippetText {
public:
    SnippetText(std::string_view text, std::string_view query, CharacterFolds& folds)
        : SnippetText(runTogether(text), query, folds) {}
    SnippetText(std::vector<std::string> characters, std::string_view query, CharacterFolds& folds)
        : query_(query), characters_(std::move(characters)) {
        std::vector<std::string> wanted;
        for (auto& c : text::graphemes(folded(query))) {
            if (!text::isBlank(c)) wanted.push_back(std::move(c));
        }
        if (wanted.empty()) return;
        std::vector<const std::string*> haystack;
        std::vector<std::int64_t> origins;
        for (std::size_t p = 0; p < characters_.size(); ++p) {
            const auto& fold = folds.of(characters_[p]);
            if (fold.blank) continue;
            for (const auto& c : fold.characters) {
                haystack.push_back(&c);
                origins.push_back(static_cast<std::int64_t>(p));
            }
        }
        // Matches don't overlap: the next is looked for after the last.
        for (std::size_t s = 0; s + wanted.size() <= haystack.size(); ++s) {
            if (!std::equal(wanted.begin(), wanted.end(), haystack.begin() + static_cast<std::ptrdiff_t>(s),
                            [](const std::string& w, const std::string* h) { return w == *h; }))
                continue;
            matches_.emplace_back(origins[s], origins[s + wanted.size() - 1] + 1);
            s += wanted.size() - 1;
        }
    }

    const std::vector<std::string>& characters() const { return characters_; }
    const std::string& query() const { return query_; }
    // The range of the match after `skipped` earlier ones, else of the first.
    std::optional<std::pair<std::int64_t, std::int64_t>> match(std::size_t skipped) const {
        if (matches_.empty()) return std::nullopt;
        return skipped < matches_.size() ? matches_[skipped] : matches_.front();
    }
    // How many matches end before the character at `position` of the text as
    // it was handed over (user-perceived characters, leading blanks counted):
    // which occurrence a hit starting there is, so its row marks that one and
    // not an earlier one of the same text, such as the section heading an
    // index fragment begins with.
    std::size_t matchesBefore(std::int64_t position) const {
        std::size_t before = 0;
        for (const auto& [first, last] : matches_) {
            if (last + leadingBlanks_ > position) break;
            ++before;
        }
        return before;
    }

private:
    struct RunTogether {
        std::vector<std::string> characters;
        std::int64_t leadingBlanks = 0;
    };
    static RunTogether runTogether(std::string_view text) {
        const auto lines = replaceAll(replaceAll(std::string(text), "\r\n", " "), "\n", " ");
        const auto first = lines.find_first_not_of(" \t");
        return {text::graphemes(trimSpacesAndTabs(lines)),
                static_cast<std::int64_t>(first == std::string::npos ? 0 : first)};
    }
    SnippetText(RunTogether run, std::string_view query, CharacterFolds& folds)
        : SnippetText(std::move(run.characters), query, folds) {
        leadingBlanks_ = run.leadingBlanks;
    }

    std::string query_;
    std::vector<std::string> characters_;
    std::vector<std::pair<std::int64_t, std::int64_t>> matches_;
    std::int64_t leadingBlanks_ = 0;
};

std::string joined(const std::vector<std::string>& characters, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to && i < characters.size(); ++i) out += characters[i];
    return out;
}

// Only the characters within `radius` of the match are copied out.
ReaderSearchSnippet makeSnippet(const SnippetText& text, std::int64_t radius, std::size_t skipped = 0) {
    const auto& characters = text.characters();
    const auto count = static_cast<std::int64_t>(characters.size());
    radius = std::max<std::int64_t>(radius, 0);
    ReaderSearchSnippet snippet;
    const auto range = text.match(skipped);
    if (!range) {
        const auto head = std::min(count, 3 * radius);
        snippet.leading = joined(characters, 0, static_cast<std::size_t>(head));
        if (count > 3 * radius) snippet.leading += "\u2026";
        return snippet;
    }
    const auto [lo, hi] = *range;
    const auto from = std::max<std::int64_t>(lo - radius, 0);
    if (lo - radius > 0) snippet.leading = "\u2026";
    snippet.leading += joined(characters, static_cast<std::size_t>(from), static_cast<std::size_t>(lo));
    snippet.match = joined(characters, static_cast<std::size_t>(lo), static_cast<std::size_t>(hi));
    snippet.trailing = joined(characters, static_cast<std::size_t>(hi),
                              static_cast<std::size_t>(std::min(hi + radius, count)));
    if (hi + radius < count) snippet.trailing += "\u2026";
    return snippet;
}

} // namespace

std::optional<ReaderSearchRequest> ReaderSearchRequest::make(std::string_view query, ReaderSearchMode mode,
                                                             SearchScope scope) {
    auto trimmed = text::trimmed(query);
    if (trimmed.empty()) return std::nullopt;
    return ReaderSearchRequest{std::move(trimmed), mode, scope};
}

std::string explanation(ReaderSearchMode mode) {
    return mode == ReaderSearchMode::semantic ? localized("言い回しが違っても、内容の近い段落を関連の高い順に探します。")
                                              : localized("入力した文字と同じ並びを、本の中から順に探します。");
}

std::optional<std::pair<std::int64_t, std::int64_t>> ReaderSearchSnippet::matchRange(
    const std::vector<std::string>& characters, std::string_view query) {
    CharacterFolds folds;
    return SnippetText(characters, query, folds).match(0);
}

ReaderSearchSnippet ReaderSearchSnippet::make(std::string_view text, std::string_view query, std::int64_t radius) {
    CharacterFolds folds;
    return makeSnippet(SnippetText(text, query, folds), radius);
}

std::string ReaderSearchResultRow::pageText() const {
    if (!printedPageLabel || *printedPageLabel == pageLabel) return localizedFormat("%@ページ", {pageLabel});
    return localizedFormat("%@ページ · 印刷%@", {pageLabel, *printedPageLabel});
}

std::string ReaderSearchResultGroup::id() const {
    return chapterTitle.value_or("") + "#" + (rows.empty() ? std::string("-1") : std::to_string(rows.front().hitIndex));
}

std::optional<std::string> innermostSectionTitle(const BookStructureDocument& structure, std::int64_t page) {
    const BookSection* best = nullptr;
    for (const auto& section : structure.sections) {
        if (section.startPage > page || page > std::max(section.startPage, section.endPage)) continue;
        if (!best || section.level > best->level ||
            (section.level == best->level && section.startPage > best->startPage))
            best = &section;
    }
    if (!best) return std::nullopt;
    return best->title;
}

struct ReaderSearchResultList::State {
    std::vector<Entry> made;
    std::size_t count = 0;
    // What the rows not made yet are made of.
    NativeSearchHits hits;
    ReaderSearchResultSource source = ReaderSearchResultSource::text;
    std::string query;
    std::optional<BookStructureDocument> structure;
    ReaderPageLabels labels;
    CharacterFolds folds;
    std::unordered_map<std::int64_t, std::optional<std::string>> sectionOfPage;
    // The last row's text, how many rows before it showed the same line, and
    // that text made ready for snippets.
    std::string previousText;
    std::size_t sameLineBefore = 0;
    std::optional<SnippetText> previousSnippetText;

    const std::optional<std::string>& sectionTitle(std::int64_t page) {
        auto found = sectionOfPage.find(page);
        if (found == sectionOfPage.end()) {
            auto title = structure ? innermostSectionTitle(*structure, page) : std::nullopt;
            found = sectionOfPage.emplace(page, std::move(title)).first;
        }
        return found->second;
    }

    void makeNext() {
        const std::size_t i = made.size();
        const auto& hit = hits[i];
        Entry entry;
        auto& row = entry.row;
        row.hitIndex = static_cast<std::int64_t>(i);
        row.pageNumber = hit.firstPage();
        row.pageLabel = hit.pageRangeText();
        row.printedPageLabel = labels.label(row.pageNumber);
        row.chapterTitle = sectionTitle(row.pageNumber);
        std::string text;
        for (const auto& fragment : hit.fragments) {
            if (!text.empty()) text += ' ';
            text += fragment.lineText;
        }
        const bool semantic = source == ReaderSearchResultSource::semantic;
        // Hits one after another in the same line ("田んぼと田んぼ"): each
        // row marks its own occurrence, so the rows differ.
        sameLineBefore = i > 0 && row.pageNumber == made.back().row.pageNumber && text == previousText
                             ? sameLineBefore + 1
                             : 0;
        const std::string_view wanted = semantic ? std::string_view() : std::string_view(query);
        if (!previousSnippetText || text != previousText || previousSnippetText->query() != wanted)
            previousSnippetText.emplace(text, wanted, folds);
        const auto& start = hit.fragments.empty() ? std::nullopt : hit.fragments.front().matchStart;
        const std::size_t skipped = semantic ? 0 : start ? previousSnippetText->matchesBefore(*start) : sameLineBefore;
        row.snippet = makeSnippet(*previousSnippetText, 32, skipped);
        previousText = std::move(text);
        // By meaning, one untitled group in rank order; else a group for
        // each run of rows in one section.
        entry.beginsGroup = i == 0 || (!semantic && row.chapterTitle != made.back().row.chapterTitle);
        if (!semantic) entry.groupTitle = row.chapterTitle;
        made.push_back(std::move(entry));
    }
};

ReaderSearchResultList::ReaderSearchResultList(std::vector<ReaderSearchResultGroup> groups) {
    auto state = std::make_shared<State>();
    for (auto& group : groups) {
        for (std::size_t r = 0; r < group.rows.size(); ++r) {
            Entry entry{std::move(group.rows[r]), r == 0, r == 0 ? group.chapterTitle : std::nullopt};
            entry.row.isCurrent = false;
            state->made.push_back(std::move(entry));
        }
    }
    state->count = state->made.size();
    if (state->count) state_ = std::move(state);
}

ReaderSearchResultList::ReaderSearchResultList(NativeSearchHits hits, ReaderSearchResultSource source,
                                               std::string query, std::optional<BookStructureDocument> structure,
                                               ReaderPageLabels labels) {
    if (hits.empty()) return;
    state_ = std::make_shared<State>();
    state_->count = hits.size();
    state_->hits = std::move(hits);
    state_->source = source;
    state_->query = std::move(query);
    state_->structure = std::move(structure);
    state_->labels = std::move(labels);
}

std::size_t ReaderSearchResultList::size() const { return state_ ? state_->count : 0; }

std::size_t ReaderSearchResultList::madeCount() const { return state_ ? state_->made.size() : 0; }

const ReaderSearchResultList::Entry& ReaderSearchResultList::at(std::size_t i) const {
    if (i >= size()) throw std::out_of_range("ReaderSearchResultList::at");
    while (state_->made.size() <= i) state_->makeNext();
    return state_->made[i];
}

std::vector<ReaderSearchResultGroup> ReaderSearchResultList::groups(std::int64_t currentIndex) const {
    std::vector<ReaderSearchResultGroup> out;
    for (std::size_t i = 0; i < size(); ++i) {
        const auto& entry = at(i);
        if (entry.beginsGroup || out.empty()) out.push_back({entry.groupTitle, {}});
        out.back().rows.push_back(entry.row);
        out.back().rows.back().isCurrent = entry.row.hitIndex == currentIndex;
    }
    return out;
}

std::vector<ReaderSearchResultGroup> ReaderSearchResultGroup::build(const NativeSearchHits& hits,
                                                                    std::int64_t currentIndex,
                                                                    ReaderSearchResultSource source,
                                                                    std::string_view query,
                                                                    const std::optional<BookStructureDocument>& structure,
                                                                    const ReaderPageLabels& labels) {
    return ReaderSearchResultList(hits, source, std::string(query), structure, labels).groups(currentIndex);
}

} // namespace tomelet
