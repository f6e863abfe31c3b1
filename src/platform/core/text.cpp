#include "platform/core/text.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <stdexcept>

namespace tomelet::text {

namespace {

// ICU turns malformed sequences into U+FFFD here, so callers that don't sanitize first still get
// well-formed text.
icu::UnicodeString toUnicode(std::string_view utf8) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

std::string toStd(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

// Character break iterators are costly to create; keep one per thread.
icu::BreakIterator& characterIterator() {
    thread_local std::unique_ptr<icu::BreakIterator> it = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> b(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !b) throw std::runtime_error("ICU character break iterator unavailable");
        return b;
    }();
    return *it;
}

// Grapheme boundaries as UTF-16 offsets into `u`.
template <class F>
void forEachBoundary(const icu::UnicodeString& u, F&& f) {
    // The iterator is shared by the whole thread and refers to `u` without owning it: `u` must
    // outlive the walk, and `f` must not start another walk, which would replace the text under
    // this one.
    auto& it = characterIterator();
    it.setText(u);
    // Both ends count as boundaries: "abc" yields 0, 1, 2, 3, and an empty text yields just 0.
    for (int32_t p = it.first(); p != icu::BreakIterator::DONE; p = it.next()) f(p);
}

const icu::Normalizer2* normalizerInstance(int which) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = nullptr;
    switch (which) {
    case 0: n = icu::Normalizer2::getNFCInstance(status); break;
    case 1: n = icu::Normalizer2::getNFDInstance(status); break;
    default: n = icu::Normalizer2::getNFKCInstance(status); break;
    }
    // A failure is kept as null rather than thrown, so that one missing form doesn't stop
    // normalizer() from serving the other two.
    return U_FAILURE(status) ? nullptr : n;
}

const icu::Normalizer2& normalizer(int which) {
    // ICU builds each instance once behind its own once-flag; looking them up
    // once in a static of ours also orders that build before every use on any
    // thread where the race detector can see it.
    static const std::array<const icu::Normalizer2*, 3> instances{normalizerInstance(0), normalizerInstance(1),
                                                                   normalizerInstance(2)};
    const icu::Normalizer2* n = instances[std::size_t(std::clamp(which, 0, 2))];
    if (!n) throw std::runtime_error("ICU normalizer unavailable");
    return *n;
}

std::string normalize(std::string_view utf8, int which) {
    UErrorCode status = U_ZERO_ERROR;
    auto out = normalizer(which).normalize(toUnicode(utf8), status);
    // When normalisation fails the caller gets its own bytes back, unrepaired.
    if (U_FAILURE(status)) return std::string(utf8);
    return toStd(out);
}

} // namespace

bool standsAlone(char32_t codePoint) {
    // Asked of every character of the texts segmented, so the answers for
    // the Basic Multilingual Plane are kept once looked up (0: not yet,
    // 1: alone, 2: joins).
    static std::atomic<std::uint8_t> known[0x10000] = {};
    const auto c = static_cast<UChar32>(codePoint);
    if (codePoint < 0x10000) {
        const auto seen = known[codePoint].load(std::memory_order_relaxed);
        if (seen != 0) return seen == 1;
    }
    const auto kind = u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK);
    // Between two such code points every rule of the segmentation breaks:
    // none extends, prepends, links or pairs (Hangul jamo, regional
    // indicators), and CR (which keeps the LF after it) is not one.
    const bool alone = kind == U_GCB_OTHER || kind == U_GCB_CONTROL || kind == U_GCB_LF;
    if (codePoint < 0x10000) known[codePoint].store(alone ? 1 : 2, std::memory_order_relaxed);
    return alone;
}

std::vector<std::size_t> graphemeBoundaries(std::string_view utf8) {
    std::string clean = sanitizeUTF8(utf8);
    std::vector<std::size_t> result;
    if (clean.size() <= INT32_MAX) {
        // A text of code points that stand alone has a character at each.
        const auto n = static_cast<int32_t>(clean.size());
        bool plain = true;
        for (int32_t i = 0; i < n;) {
            result.push_back(static_cast<std::size_t>(i));
            UChar32 c;
            U8_NEXT(clean.data(), i, n, c);
            if (c < 0 || !standsAlone(static_cast<char32_t>(c))) {
                plain = false;
                break;
            }
        }
        if (plain) {
            result.push_back(clean.size());
            return result;
        }
        result.clear();
    }
    auto u = toUnicode(clean);
    // Map UTF-16 offsets back to byte offsets by walking both texts together.
    std::size_t byte = 0;
    int32_t unit = 0;
    forEachBoundary(u, [&](int32_t p) {
        while (unit < p && byte < clean.size()) {
            UChar32 c;
            int32_t i = static_cast<int32_t>(byte);
            U8_NEXT(clean.data(), i, static_cast<int32_t>(clean.size()), c);
            byte = static_cast<std::size_t>(i);
            unit += U16_LENGTH(c < 0 ? 0xFFFD : c);
        }
        result.push_back(byte);
    });
    if (result.empty()) result.push_back(0);
    return result;
}

std::size_t graphemeCount(std::string_view utf8) {
    if (utf8.empty()) return 0;
    if (utf8.size() <= INT32_MAX) {
        // A text of code points that stand alone has a character at each:
        // counted without the break iterator, which a hit's page text, read
        // for every row of a results list, spent most of its time in.
        const auto n = static_cast<int32_t>(utf8.size());
        std::size_t count = 0;
        bool plain = true;
        for (int32_t i = 0; i < n && plain; ++count) {
            UChar32 c;
            U8_NEXT(utf8.data(), i, n, c);
            plain = c >= 0 && standsAlone(static_cast<char32_t>(c));
        }
        if (plain) return count;
    }
    auto u = toUnicode(utf8);
    std::size_t n = 0;
    forEachBoundary(u, [&](int32_t) { ++n; });
    return n - 1;
}

std::vector<std::string> graphemes(std::string_view utf8) {
    std::string clean = sanitizeUTF8(utf8);
    auto b = graphemeBoundaries(clean);
    std::vector<std::string> out;
    // Neighbouring boundaries enclose one cluster, so empty text, with its single boundary, gives
    // an empty list.
    for (std::size_t i = 0; i + 1 < b.size(); ++i) out.emplace_back(clean.substr(b[i], b[i + 1] - b[i]));
    return out;
}

std::string graphemePrefix(std::string_view utf8, std::size_t count) {
    if (utf8.size() <= INT32_MAX) {
        // Text of code points that stand alone (most text) is cut after its
        // first `count` code points once the one after them stands alone as
        // well, or the text ends: nothing past them is read.
        const auto n = static_cast<int32_t>(utf8.size());
        std::size_t seen = 0;
        bool plain = true;
        for (int32_t i = 0; i < n && plain;) {
            const int32_t at = i;
            UChar32 c;
            U8_NEXT(utf8.data(), i, n, c);
            plain = c >= 0 && standsAlone(static_cast<char32_t>(c));
            if (plain && seen == count) return std::string(utf8.substr(0, static_cast<std::size_t>(at)));
            ++seen;
        }
        if (plain) return std::string(utf8);
    }
    std::string clean = sanitizeUTF8(utf8);
    // Only as much of the text is segmented as holds `count` characters: an
    // excerpt of a long text cost as much as segmenting all of it. Whether a
    // boundary falls between two characters depends on them and on what
    // comes before, never after, so the boundaries of a piece before its last
    // character are the whole text's.
    for (std::size_t piece = 4 * count + 64;; piece *= 2) {
        if (piece >= clean.size()) break;
        std::size_t end = piece;
        while (end > 0 && (static_cast<unsigned char>(clean[end]) & 0xC0) == 0x80) --end;
        const auto b = graphemeBoundaries(std::string_view(clean).substr(0, end));
        if (b.size() >= count + 2) return clean.substr(0, b[count]);
    }
    auto b = graphemeBoundaries(clean);
    if (count + 1 >= b.size()) return clean;
    return clean.substr(0, b[count]);
}

std::string graphemeSuffix(std::string_view utf8, std::size_t count) {
    std::string clean = sanitizeUTF8(utf8);
    auto b = graphemeBoundaries(clean);
    if (count + 1 >= b.size()) return clean;
    // With three clusters b has four entries, so a count of 1 cuts at b[2], the start of the last
    // one.
    return clean.substr(b[b.size() - 1 - count]);
}

std::size_t utf16Length(std::string_view utf8) { return static_cast<std::size_t>(toUnicode(utf8).length()); }

std::u16string toUTF16(std::string_view utf8) {
    auto u = toUnicode(utf8);
    return std::u16string(reinterpret_cast<const char16_t*>(u.getBuffer()), static_cast<std::size_t>(u.length()));
}

// Unpaired surrogates have no UTF-8 form and come out as U+FFFD.
std::string fromUTF16(std::u16string_view utf16) {
    icu::UnicodeString u(reinterpret_cast<const UChar*>(utf16.data()), static_cast<int32_t>(utf16.size()));
    return toStd(u);
}

std::size_t utf8OffsetOfUTF16(std::string_view utf8, std::size_t utf16Offset) {
    std::size_t byte = 0, unit = 0;
    // An offset inside a surrogate pair lands after the whole character: offset 1 in "😀" gives
    // byte 4.
    while (byte < utf8.size() && unit < utf16Offset) {
        UChar32 c;
        int32_t i = static_cast<int32_t>(byte);
        U8_NEXT(utf8.data(), i, static_cast<int32_t>(utf8.size()), c);
        byte = static_cast<std::size_t>(i);
        // Code points above U+FFFF take two units; a bad sequence counts as the one unit of
        // U+FFFD, as in toUnicode().
        unit += U16_LENGTH(c < 0 ? 0xFFFD : c);
    }
    return byte;
}

std::size_t utf16OffsetOfUTF8(std::string_view utf8, std::size_t byteOffset) {
    // A byte offset that falls inside a character leaves a cut sequence, which counts as one unit.
    return utf16Length(utf8.substr(0, std::min(byteOffset, utf8.size())));
}

bool isValidUTF8(std::string_view bytes) {
    int32_t i = 0, n = static_cast<int32_t>(bytes.size());
    while (i < n) {
        UChar32 c;
        U8_NEXT(bytes.data(), i, n, c);
        if (c < 0) return false;
    }
    return true;
}

std::string sanitizeUTF8(std::string_view bytes) {
    if (isValidUTF8(bytes)) return std::string(bytes);
    std::string out;
    // A single bad byte grows to the three bytes of U+FFFD, hence the spare room.
    out.reserve(bytes.size() + 8);
    int32_t i = 0, n = static_cast<int32_t>(bytes.size());
    while (i < n) {
        int32_t start = i;
        UChar32 c;
        U8_NEXT(bytes.data(), i, n, c);
        if (c < 0) {
            out += "\xEF\xBF\xBD";
        } else {
            // Valid sequences are copied as they were, so only the bad ones change.
            out.append(bytes.data() + start, static_cast<std::size_t>(i - start));
        }
    }
    return out;
}

std::string nfc(std::string_view utf8) { return normalize(utf8, 0); }
std::string nfd(std::string_view utf8) { return normalize(utf8, 1); }
std::string nfkc(std::string_view utf8) { return normalize(utf8, 2); }

std::string caseFolded(std::string_view utf8) {
    auto u = toUnicode(utf8);
    u.foldCase(U_FOLD_CASE_DEFAULT);
    return toStd(u);
}

std::string lowercased(std::string_view utf8) {
    auto u = toUnicode(utf8);
    // The root locale keeps the result the same for each user; Turkish rules, for one, would lower
    // "I" to a dotless ı.
    u.toLower(icu::Locale::getRoot());
    return toStd(u);
}

std::string uppercased(std::string_view utf8) {
    auto u = toUnicode(utf8);
    u.toUpper(icu::Locale::getRoot());
    return toStd(u);
}

std::u32string toUTF32(std::string_view utf8) {
    std::u32string out;
    int32_t i = 0, n = static_cast<int32_t>(utf8.size());
    while (i < n) {
        UChar32 c;
        U8_NEXT(utf8.data(), i, n, c);
        out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
    }
    return out;
}

void appendUTF8(std::string& out, char32_t cp) {
    char buf[4];
    int32_t len = 0;
    UBool err = false;
    U8_APPEND(reinterpret_cast<uint8_t*>(buf), len, 4, static_cast<UChar32>(cp), err);
    // Surrogates and values above U+10FFFF can't be encoded and are replaced.
    if (err) {
        out += "\xEF\xBF\xBD";
    } else {
        out.append(buf, static_cast<std::size_t>(len));
    }
}

std::string fromUTF32(std::u32string_view utf32) {
    std::string out;
    for (char32_t c : utf32) appendUTF8(out, c);
    return out;
}

std::string trimmed(std::string_view utf8) {
    auto cps = toUTF32(utf8);
    std::size_t b = 0, e = cps.size();
    while (b < e && u_isUWhiteSpace(static_cast<UChar32>(cps[b]))) ++b;
    while (e > b && u_isUWhiteSpace(static_cast<UChar32>(cps[e - 1]))) --e;
    return fromUTF32(std::u32string_view(cps).substr(b, e - b));
}

bool isBlank(std::string_view utf8) {
    // What trimmed() would leave empty, read up to the first character that
    // isn't white space (a bad sequence counts as U+FFFD, which isn't).
    int32_t i = 0;
    const auto n = static_cast<int32_t>(utf8.size());
    while (i < n) {
        UChar32 c;
        U8_NEXT(utf8.data(), i, n, c);
        if (c < 0 || !u_isUWhiteSpace(c)) return false;
    }
    return true;
}

std::string collapsedWhitespace(std::string_view utf8) {
    std::string out;
    bool pendingSpace = false;
    for (char32_t c : toUTF32(utf8)) {
        if (u_isUWhiteSpace(static_cast<UChar32>(c))) {
            // Remembers the gap instead of writing it: leading white space is dropped because
            // `out` is still empty, and trailing white space because no character follows. " a \n
            // b " becomes "a b".
            pendingSpace = !out.empty();
            continue;
        }
        if (pendingSpace) out += ' ';
        pendingSpace = false;
        appendUTF8(out, c);
    }
    return out;
}

std::string storableName(std::string_view utf8, std::size_t maximumCharacters) {
    std::string spaced;
    spaced.reserve(utf8.size());
    for (char32_t c : toUTF32(utf8)) {
        const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
        // Controls become spaces before the collapse, so "a", ESC, "b" gives "a b" and a run of
        // controls leaves one space. The cut comes last, so the limit applies to the collapsed
        // text.
        appendUTF8(spaced, control ? U' ' : c);
    }
    return graphemePrefix(collapsedWhitespace(spaced), maximumCharacters);
}

} // namespace tomelet::text
