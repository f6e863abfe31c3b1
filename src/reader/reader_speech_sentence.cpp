/*
 * Turns paragraph text into sentences to be read aloud and picks the voice language for a text.
 * Each paragraph is converted to UTF-16 and cut into grapheme clusters; a walk over the clusters
 * finds the sentence ends, then each raw piece is trimmed, checked for something to pronounce and
 * joined with the lines it overlaps. Two kinds of position run side by side: cluster indices serve
 * for looking around, while the ranges handed out count UTF-16 units of the paragraph. Apart from
 * constant character tables, no state survives a call.
 */
#include "reader/reader_speech_sentence.h"

#include "platform/core/localization.h"
#include "platform/core/text.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <set>

namespace tomelet {

namespace {

// Entries are compared with whole grapheme clusters. The ASCII full stop is missing from the
// terminators because it needs the context check in periodEndsSentence. Straight quotes are
// closers only, so they can lower the bracket depth but never raise it. Abbreviations are lower
// case and lack their last full stop, though inner ones stay, as in "e.g".
struct CharacterSets {
    std::set<std::u16string> terminators{u"。", u"．", u"！", u"？", u"!", u"?", u"…", u"‼", u"⁉"};
    std::set<std::u16string> openers{u"「", u"『", u"（", u"(", u"【", u"〈", u"《", u"“"};
    std::set<std::u16string> closers{u"」", u"』", u"）", u")", u"】", u"〉", u"》", u"”", u"’", u"\"", u"'"};
    std::set<std::u16string> abbreviations{u"mr",  u"mrs", u"ms",  u"dr",  u"prof", u"st",    u"jr",
                                           u"sr",  u"vs",  u"no",  u"fig", u"figs", u"eq",    u"vol",
                                           u"pp",  u"ch",  u"sec", u"inc", u"ltd",  u"co",    u"approx",
                                           u"cf",  u"e.g", u"i.e", u"al"};
};

const CharacterSets& sets() {
    static const CharacterSets instance;  // thread-safe one-time initialisation
    return instance;
}

// The first scalar of a character: its properties are the character's.
UChar32 firstScalar(std::u16string_view c) {
    // U16_NEXT reads a unit before it looks at the length, so an empty view has to leave here.
    if (c.empty()) return 0;
    UChar32 scalar = 0;
    std::size_t i = 0;
    U16_NEXT(c.data(), i, c.size(), scalar);
    return scalar;
}

bool isWhitespace(std::u16string_view c) { return u_isUWhiteSpace(firstScalar(c)); }
bool isLetter(std::u16string_view c) { return u_isUAlphabetic(firstScalar(c)); }
bool isNumber(UChar32 scalar) {
    const auto type = u_charType(scalar);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}
bool isLowercase(std::u16string_view c) { return u_isULowercase(firstScalar(c)); }

// The extended grapheme clusters of a UTF-16 text.
std::vector<std::u16string> characters(std::u16string_view text) {
    std::vector<std::u16string> result;
    if (text.empty()) return result;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> breaks(
        ubrk_open(UBRK_CHARACTER, "", reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()),
                  &status),
        &ubrk_close);
    if (U_FAILURE(status) || !breaks) {
        // Without break data each code unit stands alone rather than nothing being read.
        for (auto u : text) result.emplace_back(1, u);
        return result;
    }
    // Each boundary ends one cluster and starts the next, so the clusters joined together give
    // back the text. splitParagraph depends on this when it adds up their sizes as offsets.
    int32_t start = ubrk_first(breaks.get());
    for (int32_t end = ubrk_next(breaks.get()); end != UBRK_DONE; start = end, end = ubrk_next(breaks.get()))
        result.emplace_back(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
    return result;
}

} // namespace

bool ReaderSpeechSentence::periodEndsSentence(const std::vector<std::u16string>& c, std::size_t i) {
    const std::size_t n = c.size();
    // A full stop inside a token is no end: in "3.14" the next character is "1".
    if (i + 1 < n && !isWhitespace(c[i + 1])) return false;
    // The first character after the white space decides: a lowercase letter means the sentence
    // goes on. With nothing but white space left, the loop simply runs out.
    for (std::size_t j = i + 1; j < n; ++j) {
        if (isWhitespace(c[j])) continue;
        if (isLetter(c[j]) && isLowercase(c[j])) return false;
        break;
    }
    // Collects the word before the full stop, back to white space or "(". In "(e.g. Tokyo" the
    // last stop is at index 4 and the walk halts at 1, giving "e.g", which is in the table.
    std::size_t from = i;
    while (from > 0 && !isWhitespace(c[from - 1]) && c[from - 1] != u"(") --from;
    std::u16string word;
    for (std::size_t j = from; j < i; ++j) word += c[j];
    const auto lower = text::toUTF16(text::lowercased(text::fromUTF16(word)));
    // A single letter counts as an initial, as in "A. Text". The length test also keeps c[from]
    // from being the full stop itself when no word precedes it.
    if (i - from == 1 && isLetter(c[from])) return false;
    return !sets().abbreviations.contains(lower);
}

std::vector<ReaderTextRange> ReaderSpeechSentence::splitParagraph(std::u16string_view text) {
    const auto c = characters(text);
    std::vector<ReaderTextRange> ranges;
    if (c.empty()) return ranges;
    const auto& s = sets();
    // start, offset and end count UTF-16 units; first, i and next count clusters. Mixing them goes
    // wrong as soon as a cluster is longer than one unit.
    std::int64_t start = 0;
    std::size_t first = 0;
    int depth = 0;
    std::int64_t offset = 0;
    std::int64_t end = 0;
    std::size_t i = 0;
    while (i < c.size()) {
        end = offset + static_cast<std::int64_t>(c[i].size());
        if (s.openers.contains(c[i])) ++depth;
        // The guard keeps a stray closer or an apostrophe from making the depth negative, which
        // would hide the next real opener.
        if (s.closers.contains(c[i]) && depth > 0) --depth;
        const bool candidate = c[i] == u"." ? periodEndsSentence(c, i) : s.terminators.contains(c[i]);
        // A line break cuts even inside brackets. A terminator cuts outside them, or inside once
        // at least 120 clusters of the piece precede it, so a bracket that is never closed can't
        // swallow the rest of a long paragraph.
        if (c[i] == u"\n" || (candidate && (depth < 1 || i - first > 119))) {
            std::size_t next = i + 1;
            // Closers and further terminators stay with the sentence they follow. In "え？！次" the
            // cut starts at "？", takes in "！" and gives the range 0 to 3; the next piece starts at
            // 3.
            while (next < c.size() && (s.closers.contains(c[next]) || s.terminators.contains(c[next]))) {
                end += static_cast<std::int64_t>(c[next].size());
                ++next;
            }
            if (start < end) ranges.push_back({start, end});
            start = end;
            offset = end;
            first = next;
            // An unclosed bracket counts only within its own piece.
            depth = 0;
            i = next;
            continue;
        }
        offset = end;
        ++i;
    }
    // Text after the last terminator still forms a piece.
    if (start < end) ranges.push_back({start, end});
    return ranges;
}

std::optional<ReaderSpeechSentence> ReaderSpeechSentence::make(ReaderTextRange range, std::u16string_view units,
                                                               std::int64_t pageNumber,
                                                               const std::vector<ReaderReadingLine>& lines) {
    // Clamping keeps substr within the text; a range that is empty or reversed afterwards gives no
    // sentence.
    const auto lower = static_cast<std::size_t>(std::clamp<std::int64_t>(range.lowerBound, 0, std::ssize(units)));
    const auto upper = static_cast<std::size_t>(std::clamp<std::int64_t>(range.upperBound, 0, std::ssize(units)));
    if (upper <= lower) return std::nullopt;
    // Ill-formed UTF-16 becomes U+FFFD on the way to UTF-8.
    const std::string raw = text::fromUTF16(units.substr(lower, upper - lower));
    std::string trimmedText = text::trimmed(raw);
    const auto scalars = text::toUTF32(trimmedText);
    if (std::none_of(scalars.begin(), scalars.end(), [](char32_t c) {
            return u_isUAlphabetic(static_cast<UChar32>(c)) || isNumber(static_cast<UChar32>(c));
        }))
        return std::nullopt;
    std::int64_t lead = 0;
    // Counts the leading white space in UTF-16 units so the range starts at the trimmed text. For
    // the range 5 to 10 holding " はい。 ", lead is 1 and the sentence is 6 to 9. This needs
    // text::trimmed to strip the same leading characters as this loop.
    for (char32_t c : text::toUTF32(raw)) {
        if (!u_isUWhiteSpace(static_cast<UChar32>(c))) break;
        lead += c > 0xFFFF ? 2 : 1;
    }
    const std::int64_t begin = static_cast<std::int64_t>(lower) + lead;
    const ReaderTextRange sentenceRange{begin, begin + static_cast<std::int64_t>(text::utf16Length(trimmedText))};
    std::vector<ReaderReadingLine> covered;
    for (const auto& line : lines) {
        const auto& r = line.range;
        const bool overlaps = r.isEmpty() ? (sentenceRange.lowerBound <= r.lowerBound && r.lowerBound < sentenceRange.upperBound)
                                          : (r.lowerBound < sentenceRange.upperBound && sentenceRange.lowerBound < r.upperBound);
        if (overlaps) covered.push_back(line);
    }
    // A sentence from a paragraph that has lines always carries at least one.
    if (covered.empty() && !lines.empty()) covered.push_back(lines.front());
    return ReaderSpeechSentence{pageNumber, std::move(trimmedText), sentenceRange, std::move(covered)};
}

std::vector<ReaderSpeechSentence> ReaderSpeechSentence::split(const std::vector<ReaderReadingParagraph>& paragraphs) {
    std::vector<ReaderSpeechSentence> sentences;
    for (const auto& paragraph : paragraphs) {
        const auto units = text::toUTF16(paragraph.text);
        for (const auto& range : splitParagraph(units))
            if (auto sentence = make(range, units, paragraph.pageNumber, paragraph.lines))
                sentences.push_back(std::move(*sentence));
    }
    return sentences;
}

std::string_view rawValue(ReaderSpeechLanguage language) {
    return language == ReaderSpeechLanguage::english ? "en" : "ja";
}

// The match is exact: "en-us" or "JA" gives no language.
std::optional<ReaderSpeechLanguage> readerSpeechLanguageFromRawValue(std::string_view raw) {
    if (raw == "ja") return ReaderSpeechLanguage::japanese;
    if (raw == "en") return ReaderSpeechLanguage::english;
    return std::nullopt;
}

ReaderSpeechLanguage detectSpeechLanguage(std::string_view utf8) {
    const auto scalars = text::toUTF32(utf8);
    bool hasLetter = false;
    for (char32_t c : scalars) {
        // The first kana or ideograph settles it, so one such character in an otherwise English
        // sentence selects Japanese.
        if ((c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
            (c >= 0xFF66 && c <= 0xFF9F))
            return ReaderSpeechLanguage::japanese;
        // Combining marks count as letters here; digits and punctuation do not, so "2024" ends up
        // Japanese.
        const auto mask = U_GET_GC_MASK(static_cast<UChar32>(c));
        if (mask & (U_GC_L_MASK | U_GC_M_MASK)) hasLetter = true;
    }
    return hasLetter ? ReaderSpeechLanguage::english : ReaderSpeechLanguage::japanese;
}

std::string voiceTitle(ReaderSpeechLanguage language) {
    return localized(language == ReaderSpeechLanguage::english ? "英語の声" : "日本語の声");
}

} // namespace tomelet
