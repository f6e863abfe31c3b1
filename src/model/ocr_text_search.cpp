/*
 * Finds a query in recognised lines and works out which parts of a line to highlight. Query and
 * lines go through the same folding, one user-perceived character at a time, and become flat lists
 * in which each folded character of the text keeps a reference to its source. Matching compares
 * those lists, so a match can run over lines and, in the document search, over pages. The
 * character indices of a match can then go to highlightRects, which takes measured or estimated
 * boxes from characterBoxes and merges neighbours. Only the per-thread folding cache and a few ICU
 * objects outlive a call.
 */
#include "model/ocr_text_search.h"

#include "platform/core/text.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <unordered_map>

namespace tomelet {

namespace {

// Created once on first use; ICU locales are safe to read from any thread.
const icu::Locale& japaneseLocale() {
    static const icu::Locale locale("ja", "JP");
    return locale;
}

// The getter is passed in so that NFKC, NFD and NFC share one failure check. ICU owns the returned
// instance, so it must not be deleted.
const icu::Normalizer2& normalizerInstance(const icu::Normalizer2* (*get)(UErrorCode&)) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = get(status);
    if (U_FAILURE(status) || !n) throw std::runtime_error("ICU normalizer unavailable");
    return *n;
}

template <class F>
void forEachCodePoint(std::string_view utf8, F&& f) {
    int32_t i = 0;
    const auto n = static_cast<int32_t>(utf8.size());
    while (i < n) {
        UChar32 c;
        U8_NEXT(utf8.data(), i, n, c);
        // U8_NEXT moves i past the bytes it read and gives a negative value for ill-formed UTF-8.
        // Such bytes become U+FFFD, so they count as a visible character and do not vanish.
        f(c < 0 ? 0xFFFD : c);
    }
}

// A character that is nothing but white space (Unicode White_Space).
bool isWhitespace(std::string_view character) {
    // Starting from "not empty" makes an empty string count as no white space.
    bool all = !character.empty();
    forEachCodePoint(character, [&](UChar32 c) { all = all && u_isUWhiteSpace(c); });
    return all;
}

// True if any code point is a line break, so CR LF arriving as one character counts as one break.
bool containsNewline(std::string_view character) {
    bool found = false;
    forEachCodePoint(character, [&](UChar32 c) {
        switch (c) {
        case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x85: case 0x2028: case 0x2029: found = true; break;
        default: break;
        }
    });
    return found;
}

bool isKanaVoicingMark(UChar32 c) { return c == 0x3099 || c == 0x309A; }

// The full folding of one source character: compatibility normalisation,
// case folding, removal of combining marks after canonical decomposition
// (the kana voicing marks are kept, so が and ぱ stay apart from か and は),
// Japanese-locale lowercasing, recomposition, and no white space.
std::vector<std::string> foldCharacter(std::string_view character) {
    // If ICU cannot supply a normaliser the initialiser throws, the static stays unset, and the
    // next call tries again.
    static const icu::Normalizer2& nfkc = normalizerInstance(&icu::Normalizer2::getNFKCInstance);
    static const icu::Normalizer2& nfd = normalizerInstance(&icu::Normalizer2::getNFDInstance);
    static const icu::Normalizer2& nfc = normalizerInstance(&icu::Normalizer2::getNFCInstance);
    UErrorCode status = U_ZERO_ERROR;
    auto source = icu::UnicodeString::fromUTF8(icu::StringPiece(character.data(), static_cast<int32_t>(character.size())));
    // Compatibility normalisation comes first because it can change width and number of
    // characters: full-width Ａ becomes A before case folding makes it a, and ㌔ becomes キロ.
    auto compatible = nfkc.normalize(source, status);
    compatible.foldCase(U_FOLD_CASE_DEFAULT);
    auto decomposed = nfd.normalize(compatible, status);
    icu::UnicodeString stripped;
    for (int32_t i = 0; i < decomposed.length();) {
        UChar32 c = decomposed.char32At(i);
        i += U16_LENGTH(c);
        // Marks can only be dropped while the text is decomposed: é is by now e plus an accent,
        // and only the e is kept.
        if ((U_GET_GC_MASK(c) & U_GC_M_MASK) != 0 && !isKanaVoicingMark(c)) continue;
        stripped.append(c);
    }
    // The locale is given explicitly so that the result does not depend on the system's language.
    stripped.toLower(japaneseLocale());
    // Recomposition makes the bytes agree with the shortcut in forEachFolded: か followed by U+3099
    // must end up as the single が that the shortcut emits unchanged.
    auto composed = nfc.normalize(stripped, status);
    if (U_FAILURE(status)) composed = stripped;
    std::string utf8;
    composed.toUTF8String(utf8);
    std::vector<std::string> out;
    // Split again, because one source character may have become several. Each piece is compared on
    // its own, so ㌔ yields the two entries キ and ロ.
    for (auto& piece : text::graphemes(utf8)) {
        if (!isWhitespace(piece)) out.push_back(std::move(piece));
    }
    return out;
}

// Characters whose folding is the character itself: kana and the unified
// ideographs, the bulk of Japanese text.
bool foldsToItself(UChar32 c) {
    return (c >= 0x3041 && c <= 0x3096) || (c >= 0x30A1 && c <= 0x30FA) || (c >= 0x4E00 && c <= 0x9FFF);
}

// Appends the folded characters of one source character. The folding runs
// per character across whole books on every search, so plain ASCII and
// characters that fold to themselves skip ICU, and the rest are remembered
// per thread.
template <class Emit>
void forEachFolded(std::string_view character, Emit&& emit) {
    if (character.size() == 1) {
        auto c = static_cast<unsigned char>(character[0]);
        if (c < 0x80) {
            // White space emits nothing, the same outcome that foldCharacter gives for wider
            // spaces.
            if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return;
            char lower = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            emit(std::string(1, lower));
            return;
        }
    }
    if (character.size() == 3) {
        int32_t i = 0;
        UChar32 c;
        U8_NEXT(character.data(), i, 3, c);
        // i == 3 proves that the three bytes are one code point. An e followed by U+0301 is also
        // three bytes long, but i stops at 1 and the character takes the full folding.
        if (i == 3 && foldsToItself(c)) {
            emit(std::string(character));
            return;
        }
    }
    thread_local std::unordered_map<std::string, std::vector<std::string>> cache;
    auto hit = cache.find(std::string(character));
    if (hit == cache.end()) {
        // Bounds the memory per thread. Clearing happens only on a miss and before the new entry
        // is added, so `hit` never points into a cleared map.
        if (cache.size() > 100'000) cache.clear();
        hit = cache.emplace(std::string(character), foldCharacter(character)).first;
    }
    // The loop reads straight from the cache, so `emit` must not fold further characters itself: a
    // miss there could clear the map under the loop.
    for (const auto& folded : hit->second) emit(folded);
}

// The query gets the same folding as the text, so a query of nothing but white space comes out
// empty, and the callers return no matches for it.
std::vector<std::string> foldedQuery(std::string_view query) {
    std::vector<std::string> out;
    for (const auto& character : text::graphemes(query)) {
        forEachFolded(character, [&](std::string folded) { out.push_back(std::move(folded)); });
    }
    return out;
}

// One folded character of the searched text and the place it came from. Several neighbouring
// entries can share a reference when one source character folded to more than one.
template <class Reference>
struct Entry {
    std::string character;
    Reference reference;
};

template <class Reference, class MakeReference>
void appendLineEntries(std::vector<Entry<Reference>>& entries, const OCRLine& line, std::int64_t lineIndex,
                       MakeReference&& makeReference) {
    std::int64_t characterIndex = 0;
    for (const auto& character : text::graphemes(line.text)) {
        forEachFolded(character, [&](std::string folded) {
            entries.push_back({std::move(folded), makeReference(lineIndex, characterIndex)});
        });
        // Counts white space too, although it yields no entry, so the index stays a position in
        // line.text. For "a b" the entries are a with 0 and b with 2.
        ++characterIndex;
    }
}

// Left-to-right, non-overlapping matches of the folded query in a haystack;
// each match lists its distinct references in order of first appearance.
template <class Reference, class Match>
void findMatches(const std::vector<std::string>& query, const std::vector<Entry<Reference>>& haystack,
                 std::vector<Match>& matches) {
    const std::size_t n = query.size();
    const std::size_t m = haystack.size();
    // The sizes are unsigned, so without this check m - n below would wrap round for a haystack
    // shorter than the query.
    if (n == 0 || m < n) return;
    std::size_t s = 0;
    while (s <= m - n) {
        std::size_t k = 0;
        while (k < n && haystack[s + k].character == query[k]) ++k;
        if (k < n) {
            ++s;
            continue;
        }
        Match match;
        for (std::size_t j = s; j < s + n; ++j) {
            const auto& reference = haystack[j].reference;
            // A source character that folded to several entries is listed once: the query キロ found
            // in ㌔ covers two entries but gives one reference.
            if (std::find(match.characters.begin(), match.characters.end(), reference) == match.characters.end()) {
                match.characters.push_back(reference);
            }
        }
        matches.push_back(std::move(match));
        // Going on behind the match keeps matches from overlapping: "aa" in "aaaa" is found at 0
        // and 2, not at 1.
        s += n;
    }
}

// The smallest rectangle around both. Right and top edges are compared as absolute positions and
// turned back into sizes at the end.
NormalizedRect unite(const NormalizedRect& r, const OCRCharacter& b) {
    const double minX = std::min(r.x, b.x);
    const double minY = std::min(r.y, b.y);
    const double maxX = std::max(r.x + r.width, b.x + b.width);
    const double maxY = std::max(r.y + r.height, b.y + b.height);
    return {minX, minY, maxX - minX, maxY - minY};
}

// Binary search, so the list must come from distinctAscending or be sorted already.
bool isWanted(const std::vector<std::int64_t>& sortedWanted, std::int64_t index) {
    return std::binary_search(sortedWanted.begin(), sortedWanted.end(), index);
}

std::vector<std::int64_t> distinctAscending(std::vector<std::int64_t> indices) {
    std::sort(indices.begin(), indices.end());
    // std::unique removes only neighbouring duplicates and therefore needs the sort before it.
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    return indices;
}

std::size_t longestGroup(const std::vector<CharacterGroup>& groups) {
    // Starts at 1 because the callers divide by the result, even when there are no groups.
    std::size_t longest = 1;
    for (const auto& g : groups) longest = std::max(longest, g.size());
    return longest;
}

} // namespace

// Shows the folding on its own, with indices counted in source characters: "Ａ b" gives a from 0
// and b from 2.
std::vector<NormalizedSearchCharacter> normalizedSearchCharacters(std::string_view text) {
    std::vector<NormalizedSearchCharacter> out;
    std::int64_t index = 0;
    for (const auto& character : text::graphemes(text)) {
        forEachFolded(character, [&](std::string folded) { out.push_back({std::move(folded), index}); });
        ++index;
    }
    return out;
}

std::vector<OCRPageTextMatch> OCRPageTextMatch::find(std::string_view query, const std::vector<OCRLine>& lines) {
    std::vector<OCRPageTextMatch> matches;
    auto q = foldedQuery(query);
    if (q.empty()) return matches;
    std::vector<Entry<OCRSearchCharacterReference>> haystack;
    for (std::size_t l = 0; l < lines.size(); ++l) {
        // No entry is added between lines, so a word broken over two lines matches, with its
        // references split between both line indices.
        appendLineEntries(haystack, lines[l], static_cast<std::int64_t>(l), [](std::int64_t line, std::int64_t character) {
            return OCRSearchCharacterReference{line, character};
        });
    }
    findMatches(q, haystack, matches);
    return matches;
}

std::vector<OCRDocumentTextMatch> OCRDocumentTextMatch::find(std::string_view query, const std::vector<OCRSearchPage>& pages) {
    std::vector<OCRDocumentTextMatch> matches;
    auto q = foldedQuery(query);
    if (q.empty()) return matches;

    std::vector<const OCRSearchPage*> sorted;
    sorted.reserve(pages.size());
    for (const auto& page : pages) sorted.push_back(&page);
    // Pointers are sorted, so no page is copied. Pages with the same number keep their input
    // order, but the second starts a new run because its number is not the previous one plus 1.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const OCRSearchPage* a, const OCRSearchPage* b) { return a->pageNumber < b->pageNumber; });

    // Consecutive pages with text form one run; each run is searched as one text.
    using DocumentEntry = Entry<OCRDocumentSearchCharacterReference>;
    std::vector<DocumentEntry> run;
    std::vector<DocumentEntry> pageEntries;
    bool previousHadEntries = false;
    std::int64_t previousNumber = 0;
    auto closeRun = [&] {
        findMatches(q, run, matches);
        run.clear();
    };
    for (const auto* page : sorted) {
        pageEntries.clear();
        for (std::size_t l = 0; l < page->lines.size(); ++l) {
            appendLineEntries(pageEntries, page->lines[l], static_cast<std::int64_t>(l),
                              [number = page->pageNumber](std::int64_t line, std::int64_t character) {
                                  return OCRDocumentSearchCharacterReference{number, line, character};
                              });
        }
        // A page whose lines fold to nothing breaks the run, even if its neighbours are numbered
        // consecutively.
        if (pageEntries.empty()) {
            closeRun();
            previousHadEntries = false;
        } else {
            // The test against the maximum comes first because adding 1 to it would overflow.
            // Pages 3, 4 and 6 give one run of 3 and 4 and another of 6.
            const bool continues = previousHadEntries && previousNumber != std::numeric_limits<std::int64_t>::max() &&
                                   page->pageNumber == previousNumber + 1;
            if (!continues) closeRun();
            run.insert(run.end(), std::make_move_iterator(pageEntries.begin()), std::make_move_iterator(pageEntries.end()));
            previousHadEntries = true;
        }
        previousNumber = page->pageNumber;
    }
    // The last run has no page after it that would close it. An empty run is harmless, since
    // findMatches returns at once.
    closeRun();
    return matches;
}

std::vector<OCRCharacter> characterBoxes(const OCRLine& line, const std::vector<std::int64_t>& characterIndices) {
    const auto indices = distinctAscending(characterIndices);
    std::vector<OCRCharacter> measured;
    bool allMeasured = true;
    for (auto i : indices) {
        // The list of boxes may be shorter than the text, so the index is checked before it is
        // used. One missing or empty box gives up the measured ones for the whole request, so the
        // two kinds are never mixed.
        if (i >= 0 && static_cast<std::size_t>(i) < line.characters.size() && line.characters[i].width > 0 &&
            line.characters[i].height > 0) {
            measured.push_back(line.characters[i]);
        } else {
            allMeasured = false;
            break;
        }
    }
    // Also the way out for an empty request, which returns an empty list.
    if (allMeasured) return measured;
    if (line.width <= 0 || line.height <= 0) return {};

    // A line is estimated as a whole: its text split at line breaks, white
    // space left out.
    std::vector<CharacterGroup> groups(1);
    std::int64_t index = 0;
    for (auto& character : text::graphemes(line.text)) {
        // Line breaks are tested before white space, because they count as white space too and
        // would otherwise be skipped without starting a new group.
        if (containsNewline(character)) {
            if (!groups.back().empty()) groups.emplace_back();
        } else if (!isWhitespace(character)) {
            groups.back().push_back({index, std::move(character)});
        }
        ++index;
    }
    // A break at the end of the text leaves an empty last group, which would otherwise count as a
    // row and make the others too low.
    std::erase_if(groups, [](const CharacterGroup& g) { return g.empty(); });
    if (groups.empty()) return {};

    // In vertical writing the line breaks are ignored: all characters are joined, and the shape of
    // the line box decides the columns.
    if (line.isVertical()) {
        CharacterGroup joined;
        for (auto& g : groups) joined.insert(joined.end(), g.begin(), g.end());
        return estimatedColumnBoxes(estimatedCharacterGroups(joined, line, true), line, indices);
    }
    // Without line breaks the shape of the box decides how many rows there are; with them, the
    // breaks themselves define the rows.
    if (groups.size() == 1) return estimatedRowBoxes(estimatedCharacterGroups(groups[0], line, false), line, indices);
    return estimatedRowBoxes(groups, line, indices);
}

std::vector<CharacterGroup> estimatedCharacterGroups(const CharacterGroup& characters, const OCRLine& line, bool vertical) {
    const std::size_t n = characters.size();
    if (n <= 1) return {characters};
    const double aspect = std::max(line.width, 0.0001) / std::max(line.height, 0.0001);
    const double cells = static_cast<double>(n) * 2.5;
    // `per` is the number of characters in a row or column. With 40 characters in a box 0.4 wide
    // and 0.1 high, cells is 100 and aspect 4, so per is the root of 400, which is 20: two rows.
    double per = std::round(std::sqrt(vertical ? cells / aspect : cells * aspect));
    // The negated test also catches a value that is not a number. A size of 0 would keep the loop
    // below from ever ending.
    if (!(per >= 1)) per = 1;
    const std::size_t size = per >= static_cast<double>(n) ? n : static_cast<std::size_t>(per);
    std::vector<CharacterGroup> groups;
    // The last group takes what is left: 45 characters at size 20 give groups of 20, 20 and 5.
    for (std::size_t start = 0; start < n; start += size) {
        groups.emplace_back(characters.begin() + static_cast<std::ptrdiff_t>(start),
                            characters.begin() + static_cast<std::ptrdiff_t>(std::min(n, start + size)));
    }
    return groups;
}

std::vector<OCRCharacter> estimatedRowBoxes(const std::vector<CharacterGroup>& rows, const OCRLine& line,
                                            const std::vector<std::int64_t>& wanted) {
    const auto sortedWanted = distinctAscending(wanted);
    // The longest row sets the cell width for all, so shorter rows end before the right edge of
    // the line.
    const double w = line.width / static_cast<double>(longestGroup(rows));
    const double h = line.height / static_cast<double>(std::max<std::size_t>(rows.size(), 1));
    std::vector<OCRCharacter> boxes;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::size_t k = 0; k < rows[r].size(); ++k) {
            const auto& c = rows[r][k];
            if (!isWanted(sortedWanted, c.index)) continue;
            // y grows upwards, so row 0 has the largest y. With line.y 0.2, height 0.2 and two
            // rows, h is 0.1 and row 0 starts at 0.2 + 0.2 - 0.1 + 0.01 = 0.31 with height 0.08.
            boxes.push_back({c.text, line.x + w * static_cast<double>(k),
                             line.y + line.height - h * static_cast<double>(r + 1) + 0.1 * h, w, 0.8 * h});
        }
    }
    return boxes;
}

std::vector<OCRCharacter> estimatedColumnBoxes(const std::vector<CharacterGroup>& columns, const OCRLine& line,
                                               const std::vector<std::int64_t>& wanted) {
    const auto sortedWanted = distinctAscending(wanted);
    const double w = line.width / static_cast<double>(std::max<std::size_t>(columns.size(), 1));
    const double h = line.height / static_cast<double>(longestGroup(columns));
    std::vector<OCRCharacter> boxes;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        for (std::size_t k = 0; k < columns[c].size(); ++k) {
            const auto& character = columns[c][k];
            if (!isWanted(sortedWanted, character.index)) continue;
            // Columns run from right to left. With line.x 0.1, width 0.2 and two columns, w is 0.1
            // and column 0 starts at 0.1 + 0.2 - 0.1 + 0.01 = 0.21 with width 0.08.
            boxes.push_back({character.text, line.x + line.width - w * static_cast<double>(c + 1) + 0.1 * w,
                             line.y + line.height - h * static_cast<double>(k + 1), 0.8 * w, h});
        }
    }
    return boxes;
}

std::vector<NormalizedRect> highlightRects(const OCRLine& line, const std::vector<std::int64_t>& characterIndices) {
    const auto boxes = characterBoxes(line, characterIndices);
    std::vector<NormalizedRect> rects;
    if (boxes.empty()) return rects;
    const bool vertical = line.isVertical();
    rects.push_back({boxes[0].x, boxes[0].y, boxes[0].width, boxes[0].height});
    // Adjacency is measured from the previous character's box, not from the merged rectangle,
    // whose size would loosen the tolerances as it grows.
    const OCRCharacter* last = &boxes[0];
    for (std::size_t i = 1; i < boxes.size(); ++i) {
        const auto& b = boxes[i];
        const auto& p = *last;
        bool joins;
        if (vertical) {
            // Same column, the top of b near the bottom of p.
            joins = std::abs((p.x + p.width * 0.5) - (b.x + b.width * 0.5)) <= 0.6 * std::max(b.width, p.width) &&
                    std::abs(p.y - (b.y + b.height)) <= 0.7 * std::max(b.height, p.height);
        } else {
            // Same row, the left edge of b near the right edge of p.
            joins = std::abs((p.y + p.height * 0.5) - (b.y + b.height * 0.5)) <= 0.6 * std::max(b.height, p.height) &&
                    std::abs((p.x + p.width) - b.x) <= 0.7 * std::max(b.width, p.width);
        }
        // A skipped character of equal width leaves a gap of one width, more than the 0.7 allowed,
        // so a new rectangle begins. A jump to the start of another row fails the same test.
        if (joins) {
            rects.back() = unite(rects.back(), b);
        } else {
            rects.push_back({b.x, b.y, b.width, b.height});
        }
        last = &b;
    }
    return rects;
}

} // namespace tomelet
