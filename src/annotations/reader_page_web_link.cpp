/*
 * Builds the web link to a page. The quote is first reduced to single-spaced words, then cut to
 * its limit and only then percent-encoded, so the cut can't split an encoded character and white
 * space runs don't use up the limit.
 */
#include "annotations/reader_page_web_link.h"

#include "model/deep_link.h"
#include "platform/core/text.h"

#include <unicode/uchar.h>

namespace tomelet {

namespace {

constexpr std::size_t quoteLength = 48;

bool staysUnencoded(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!$'()*,-./:;@_~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool isWhitespaceCharacter(const std::string& grapheme) {
    auto scalars = text::toUTF32(grapheme);
    // The first scalar decides, so a CR LF pair, which is one grapheme, counts as white space.
    return !scalars.empty() && u_isUWhiteSpace(static_cast<UChar32>(scalars.front()));
}

// The quote's words joined by single spaces.
std::string collapsedQuote(std::string_view quote) {
    std::string out;
    bool pendingSpace = false;
    for (const auto& g : text::graphemes(text::sanitizeUTF8(quote))) {
        if (isWhitespaceCharacter(g)) {
            // A space is noted only after some text and written only before more text, which drops
            // white space at both ends: " a \n b " becomes "a b".
            pendingSpace = !out.empty();
            continue;
        }
        if (pendingSpace) out += ' ';
        pendingSpace = false;
        out += g;
    }
    return out;
}

} // namespace

std::string percentEncodeLinkValue(std::string_view value) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // Bytes are read as unsigned so that the shift gives 0 to 15 as an index into `hex`; "é"
    // becomes "%C3%A9".
    for (unsigned char c : value) {
        if (staysUnencoded(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

std::string readerPageWebLink(std::string_view bookId, std::int64_t pageNumber,
                              const std::optional<std::string>& quote) {
    std::string link = "https://" + deepLinkWebHost() + "/open?b=" + percentEncodeLinkValue(text::sanitizeUTF8(bookId)) +
                       "&p=" + std::to_string(pageNumber);
    if (quote) {
        auto q = collapsedQuote(*quote);
        // A quote of nothing but white space collapses to empty and adds no q.
        if (!q.empty()) link += "&q=" + percentEncodeLinkValue(text::graphemePrefix(q, quoteLength));
    }
    return link;
}

} // namespace tomelet
