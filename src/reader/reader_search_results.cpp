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

// Calls `visit` with each match of the folded query, as the positions
// [first, last) it covers, left to right and not overlapping (white space
// skipped on both sides), until it returns false.
template <class Visit>
void forEachMatchFolding(const std::vector<std::string>& characters, std::string_view query, CharacterFolds& folds,
                         Visit visit) {
    std::vector<std::string> wanted;
    for (auto& c : text::graphemes(folded(query))) {
        if (!text::isBlank(c)) wanted.push_back(std::move(c));
    }
    if (wanted.empty()) return;
    std::vector<const std::string*> haystack;
    std::vector<std::int64_t> origins;
    for (std::size_t p = 0; p < characters.size(); ++p) {
        const auto& fold = folds.of(characters[p]);
        if (fold.blank) continue;
        for (const auto& c : fold.characters) {
            haystack.push_back(&c);
            origins.push_back(static_cast<std::int64_t>(p));
        }
    }
    if (haystack.size() < wanted.size()) return;
    for (std::size_t s = 0; s + wanted.size() <= haystack.size(); ++s) {
        if (!std::equal(wanted.begin(), wanted.end(), haystack.begin() + static_cast<std::ptrdiff_t>(s),
                        [](const std::string& w, const std::string* h) { return w == *h; }))
            continue;
        if (!visit(std::pair{origins[s], origins[s + wanted.size() - 1] + 1})) return;
        s += wanted.size() - 1;
    }
}

// The range of the match after `skipped` earlier ones, else of the first one.
std::optional<std::pair<std::int64_t, std::int64_t>> matchRangeFolding(const std::vector<std::string>& characters,
                                                                        std::string_view query, CharacterFolds& folds,
                                                                        std::size_t skipped = 0) {
    std::optional<std::pair<std::int64_t, std::int64_t>> first, wanted;
    forEachMatchFolding(characters, query, folds, [&](std::pair<std::int64_t, std::int64_t> range) {
        if (!first) first = range;
        if (skipped == 0) {
            wanted = range;
            return false;
        }
        --skipped;
        return true;
    });
    return wanted ? wanted : first;
}

// How many matches of the query in `text` end before the character at
// `position` (user-perceived characters): which occurrence a hit starting
// there is, so its row marks that one and not an earlier one of the same
// text, such as the section heading an index fragment begins with.
std::size_t matchesBefore(std::string_view text, std::string_view query, std::int64_t position, CharacterFolds& folds) {
    const auto characters = text::graphemes(replaceAll(replaceAll(std::string(text), "\r\n", " "), "\n", " "));
    std::size_t before = 0;
    forEachMatchFolding(characters, query, folds, [&](std::pair<std::int64_t, std::int64_t> range) {
        if (range.second > position) return false;
        ++before;
        return true;
    });
    return before;
}

std::string joined(const std::vector<std::string>& characters, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to && i < characters.size(); ++i) out += characters[i];
    return out;
}

ReaderSearchSnippet makeSnippet(std::string_view text, std::string_view query, std::int64_t radius,
                                CharacterFolds& folds, std::size_t skipped = 0) {
    const auto flat = trimSpacesAndTabs(replaceAll(replaceAll(std::string(text), "\r\n", " "), "\n", " "));
    const auto characters = text::graphemes(flat);
    const auto count = static_cast<std::int64_t>(characters.size());
    radius = std::max<std::int64_t>(radius, 0);
    ReaderSearchSnippet snippet;
    const auto range = matchRangeFolding(characters, query, folds, skipped);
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
    return matchRangeFolding(characters, query, folds);
}

ReaderSearchSnippet ReaderSearchSnippet::make(std::string_view text, std::string_view query, std::int64_t radius) {
    CharacterFolds folds;
    return makeSnippet(text, query, radius, folds);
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
    // The last row's text, and how many rows before it showed the same line.
    std::string previousText;
    std::size_t sameLineBefore = 0;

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
        // Each row marks its own occurrence: where the hit says it starts,
        // else, for hits one after another in the same line ("田んぼと田んぼ"),
        // the next one along, so the rows differ.
        sameLineBefore = i > 0 && row.pageNumber == made.back().row.pageNumber && text == previousText
                             ? sameLineBefore + 1
                             : 0;
        const auto& start = hit.fragments.empty() ? std::nullopt : hit.fragments.front().matchStart;
        const std::size_t skipped = semantic ? 0 : start ? matchesBefore(text, query, *start, folds) : sameLineBefore;
        row.snippet = makeSnippet(text, semantic ? "" : query, 32, folds, skipped);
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
