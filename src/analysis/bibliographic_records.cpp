/*
 * Defines the records that go into and come out of the bibliographic analysis, with the rules that
 * filter them. On the way in, the PDF's document information, the sizes of its front-page lines
 * and a layout title are reduced to plausible evidence and written as JSON beside the OCR pages.
 * On the way out, the model's answer is decoded for shape by fromJSON and then passed through
 * validated, which cleans it, drops weak optional values or throws. The tests for placeholder
 * names serve both directions, so changing them affects the evidence sent as well as the answers
 * accepted.
 */
#include "analysis/bibliographic_records.h"

#include "model/tomelet_error.h"
#include "platform/core/text.h"
#include "platform/pdf/pdf_document.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>

namespace tomelet::analysis {

namespace {

// Text limits count graphemes, so an accented letter made of two code points is one; kAuthorsLimit
// and kSubjectsLimit count list entries. The figures match those in the answer's JSON Schema and
// should change with them.
constexpr std::size_t kTitleLimit = 500;
constexpr std::size_t kLanguageLimit = 35;
constexpr std::size_t kListEntryLimit = 300;
constexpr std::size_t kAuthorsLimit = 100;
constexpr std::size_t kSubjectsLimit = 8;
constexpr std::size_t kPublisherLimit = 500;
constexpr std::size_t kPublishedDateLimit = 100;
constexpr std::size_t kDescriptionLimit = 20000;
constexpr std::size_t kISBNLimit = 100;

// Lower-cased in the user's locale and composed, so entries that differ only
// in case or in how an accent is encoded count as one.
std::string comparable(const std::string& text) {
    auto u = icu::UnicodeString::fromUTF8(text);
    u.toLower(icu::Locale::getDefault());
    std::string out;
    u.toUTF8String(out);
    return text::nfc(out);
}

// Trims the entries and drops blank, over-long and repeated ones, keeping order and the first
// spelling: " Sato", "SATO" and "" give just "Sato". The entry limit counts what is kept, so
// dropped entries don't use up places.
std::vector<std::string> cleaned(const std::vector<std::string>& entries, std::size_t entryLimit,
                                 std::size_t characterLimit) {
    std::vector<std::string> kept, keys;
    for (const auto& entry : entries) {
        if (kept.size() >= entryLimit) break;
        auto value = text::trimmed(entry);
        if (value.empty() || text::graphemeCount(value) > characterLimit) continue;
        auto key = comparable(value);
        if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
        keys.push_back(std::move(key));
        kept.push_back(std::move(value));
    }
    return kept;
}

// A value over the limit is dropped whole, not cut, since a shortened date or description could
// mislead.
std::optional<std::string> optionalText(const std::optional<std::string>& value, std::size_t limit) {
    if (!value) return std::nullopt;
    auto trimmed = text::trimmed(*value);
    if (trimmed.empty() || text::graphemeCount(trimmed) > limit) return std::nullopt;
    return trimmed;
}

bool outOfLimit(const std::string& value, std::size_t limit) {
    return value.empty() || text::graphemeCount(value) > limit;
}

// The page limit is shared by the front-page lines and the layout title, so both kinds of evidence
// come from the same pages.
constexpr std::int64_t kFrontPages = 5;
constexpr std::size_t kMaximumFrontPageLines = 15;
constexpr std::size_t kMaximumFirstPageLines = 24;

// Expects lower-case input and checks letters and length, not whether the numeral is well formed.
// "xviii" passes with five letters; "xxviii" has six and doesn't, and neither does anything with l
// or c.
bool isRomanFolio(std::u32string_view word) {
    return !word.empty() && word.size() <= 5 &&
           std::all_of(word.begin(), word.end(), [](char32_t c) { return c == U'i' || c == U'v' || c == U'x'; });
}

// Whether the text is a file's name rather than a title: a name with an
// extension, or one word joined by "_" ("kawa_scan", "text-book-ja" is a
// title as far as anyone can tell).
bool looksLikeFileName(const std::string& text) {
    const auto folded = text::lowercased(text);
    for (const char* extension : {".pdf", ".tex", ".dvi", ".doc", ".docx", ".odt", ".txt", ".indd", ".ps"}) {
        if (folded.ends_with(extension)) return true;
    }
    return folded.find(' ') == std::string::npos && folded.find('_') != std::string::npos;
}

// Filters a document information entry down to something that could name a book or a person,
// giving nothing for the rest. The text is made storable first so that the later tests see the
// form that would be sent.
std::optional<std::string> namingEntry(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    // A title of thousands of characters or with control characters in it
    // (NUL, ESC) comes to the prompt as a name would be stored.
    auto text = text::storableName(*value, kTitleLimit);
    // "Microsoft Word - report.docx" names the file the PDF was made from.
    if (auto dash = text.find(" - "); dash != std::string::npos && looksLikeFileName(text.substr(dash + 3))) {
        return std::nullopt;
    }
    if (text.empty() || isPlaceholderName(text) || looksLikeFileName(text) || isBareNumberTitle(text)) {
        return std::nullopt;
    }
    return text;
}

} // namespace

// Looks at letters alone, so "- 12 -" and an empty title count as bare numbers. NFKC and
// lower-casing turn "Ⅻ" into "xii", which is a folio, while "第1章" has the letters 第 and 章 and is a
// title.
bool isBareNumberTitle(std::string_view title) {
    std::u32string letters;
    for (char32_t c : text::toUTF32(text::lowercased(text::nfkc(title)))) {
        if (u_isalpha(static_cast<UChar32>(c))) letters.push_back(c);
    }
    return letters.empty() || isRomanFolio(letters);
}

// Removes a last word that is a lower-case Roman folio: in "日本史 xii" the space is at index 3, the
// character before it isn't ASCII, and "日本史" remains. Arabic digits and capital numerals are left
// in place.
std::string withoutTrailingFolio(std::string_view title) {
    auto scalars = text::toUTF32(text::trimmed(title));
    const auto space = scalars.find_last_of(U" \u3000");
    if (space == std::u32string::npos || space == 0) return text::fromUTF32(scalars);
    if (!isRomanFolio(std::u32string_view(scalars).substr(space + 1))) return text::fromUTF32(scalars);
    // After a Latin word a numeral is the title's own ("Part IV", "DB2 for
    // i"); a folio follows the running head of a Japanese title.
    std::size_t before = space;
    while (before > 0 && (scalars[before - 1] == U' ' || scalars[before - 1] == U'\u3000')) --before;
    if (before > 0 && scalars[before - 1] < 0x80) return text::fromUTF32(scalars);
    return text::trimmed(text::fromUTF32(std::u32string_view(scalars).substr(0, space)));
}

// The whole name has to match, so "Unknown" is a placeholder but "Unknown Pleasures" is not. A
// blank name counts as one.
bool isPlaceholderName(std::string_view name) {
    const auto text = text::trimmed(name);
    if (text.empty()) return true;
    const auto scalars = text::toUTF32(text);
    const auto enclosed = [&](char32_t open, char32_t close) {
        return scalars.size() >= 2 && scalars.front() == open && scalars.back() == close;
    };
    // Brackets are compared before any normalization, which is why the full-width forms are listed
    // separately.
    if (enclosed(U'[', U']') || enclosed(U'<', U'>') || enclosed(U'{', U'}') || enclosed(U'［', U'］') ||
        enclosed(U'＜', U'＞')) {
        return true;
    }
    const auto folded = text::lowercased(text::nfkc(text));
    for (const char* placeholder : {"author", "authors", "unknown", "anonymous", "untitled", "user", "administrator",
                                    "owner", "name", "your name", "title", "著者", "著者名", "氏名", "名前", "無題",
                                    "作成者", "不明"}) {
        if (folded == placeholder) return true;
    }
    return false;
}

BibliographicDocumentInformation BibliographicDocumentInformation::fromJSON(const json::Reader& r) {
    return {r.optional<std::string>("title"), r.optional<std::string>("author")};
}

json::Json BibliographicDocumentInformation::toJSON() const {
    return json::ObjectWriter().set("title", title).set("author", author).result();
}

BibliographicDocumentInformation BibliographicDocumentInformation::of(const pdf::DocumentInformation& information) {
    return {namingEntry(information.title), namingEntry(information.author)};
}

FrontPageLine FrontPageLine::fromJSON(const json::Reader& r) {
    return {r.required<std::int64_t>("pageNumber"), r.required<std::string>("text"), r.required<double>("size")};
}

json::Json FrontPageLine::toJSON() const {
    return json::ObjectWriter().set("pageNumber", pageNumber).set("text", text).set("size", size).result();
}

// Gives line sizes relative to the body text, so 1 is ordinary text and larger values hint at a
// title. The body size comes from all the pages passed in, because the front pages alone may hold
// mostly display type.
std::vector<FrontPageLine> FrontPageLine::of(const std::vector<AppleOCRPage>& pages) {
    // The size across a line is its height, or its width for a column.
    auto across = [](const OCRLine& line) { return line.isVertical() ? line.width : line.height; };
    std::vector<double> sizes;
    for (const auto& page : pages) {
        for (const auto& line : page.lines) {
            if (!text::isBlank(line.text) && !line.isTurned() && across(line) > 0) sizes.push_back(across(line));
        }
    }
    // Without a measurable line there is no body size to divide by. Since only positive sizes were
    // collected, the division below can't be by zero.
    if (sizes.empty()) return {};
    // A partial sort is enough for the median. With an even count it is the upper of the two
    // middle values: 10, 12, 14 and 30 give 14.
    std::nth_element(sizes.begin(), sizes.begin() + static_cast<std::ptrdiff_t>(sizes.size() / 2), sizes.end());
    const double body = sizes[sizes.size() / 2];
    std::vector<FrontPageLine> out;
    std::vector<const AppleOCRPage*> front;
    for (const auto& page : pages) {
        if (page.pageNumber >= 1 && page.pageNumber <= kFrontPages) front.push_back(&page);
    }
    std::stable_sort(front.begin(), front.end(), [](const auto* a, const auto* b) { return a->pageNumber < b->pageNumber; });
    for (const auto* page : front) {
        std::vector<FrontPageLine> lines;
        for (const auto& line : page->lines) {
            auto text = text::collapsedWhitespace(line.text);
            // A turned line's size across is its length: an axis label would
            // read as the largest line of the page.
            if (text.empty() || line.isTurned()) continue;
            // Rounded to one decimal: a line of 25 over a body of 12 is 2.083 and becomes 2.1.
            lines.push_back({page->pageNumber, std::move(text), std::round(across(line) / body * 10) / 10});
        }
        // The top of the first page is where a title set above the text
        // stands, and a cover names its authors below the title and subtitles.
        if (lines.size() > kMaximumFrontPageLines && page->pageNumber == 1)
            lines.resize(std::min(lines.size(), kMaximumFirstPageLines));
        // A page past the first with more than 15 lines is taken for running text and left out
        // whole. Page 1 is kept in any case but cut to 24 lines, so 40 lines there give 24, while
        // 16 lines on page 3 give none.
        if (lines.size() <= kMaximumFrontPageLines || page->pageNumber == 1) out.insert(out.end(), lines.begin(), lines.end());
    }
    return out;
}

LayoutTitle LayoutTitle::fromJSON(const json::Reader& r) {
    return {r.required<std::int64_t>("pageNumber"), r.required<std::string>("text")};
}

json::Json LayoutTitle::toJSON() const {
    return json::ObjectWriter().set("pageNumber", pageNumber).set("text", text).result();
}

// Returns the first title item in document order that has text and lies on a front page;
// unsuitable items are passed over and the search goes on.
std::optional<LayoutTitle> LayoutTitle::of(const json::Json& doclingDocument) {
    if (!doclingDocument.is_object()) return std::nullopt;
    const auto texts = doclingDocument.find("texts");
    if (texts == doclingDocument.end() || !texts->is_array()) return std::nullopt;
    for (const auto& item : *texts) {
        if (!item.is_object() || item.value("label", "") != "title" || item.value("content_layer", "body") != "body")
            continue;
        const auto text = item.find("text");
        const auto provenance = item.find("prov");
        if (text == item.end() || !text->is_string() || provenance == item.end() || !provenance->is_array() ||
            provenance->empty() || !(*provenance)[0].is_object())
            continue;
        // Only the first provenance entry is read. A missing page number becomes 0, which the
        // range check below rejects.
        const auto page = (*provenance)[0].value("page_no", std::int64_t{0});
        auto collapsed = text::collapsedWhitespace(text->get<std::string>());
        if (page >= 1 && page <= kFrontPages && !collapsed.empty()) return LayoutTitle{page, std::move(collapsed)};
    }
    return std::nullopt;
}

BibliographicAnalysisInput BibliographicAnalysisInput::fromJSON(const json::Reader& r) {
    BibliographicAnalysisInput v;
    v.sourceTitle = r.required<std::string>("sourceTitle");
    v.pageCount = r.required<std::int64_t>("pageCount");
    v.pages = r.required<std::vector<StructureOCRPage>>("pages");
    // These members are left out by toJSON when empty, so their absence reads back as empty
    // evidence, not as an error.
    v.documentInformation =
        r.optional<BibliographicDocumentInformation>("documentInformation").value_or(BibliographicDocumentInformation{});
    v.frontPageLines = r.optional<std::vector<FrontPageLine>>("frontPageLines").value_or(std::vector<FrontPageLine>{});
    v.layoutTitle = r.optional<LayoutTitle>("layoutTitle");
    return v;
}

json::Json BibliographicAnalysisInput::toJSON() const {
    json::ObjectWriter writer;
    writer.set("sourceTitle", sourceTitle).set("pageCount", pageCount).set("pages", pages);
    // An omitted member tells the model nothing was found, and the prompt leaves out its
    // explanation on the same condition.
    if (!documentInformation.empty()) writer.set("documentInformation", documentInformation);
    if (!frontPageLines.empty()) writer.set("frontPageLines", frontPageLines);
    if (layoutTitle) writer.set("layoutTitle", *layoutTitle);
    return writer.result();
}

BookMetadataEvidence BookMetadataEvidence::fromJSON(const json::Reader& r) {
    BookMetadataEvidence v;
    v.field = r.required<std::string>("field");
    v.pageNumber = r.optional<std::int64_t>("pageNumber");
    v.evidence = r.required<std::string>("evidence");
    return v;
}

json::Json BookMetadataEvidence::toJSON() const {
    return json::ObjectWriter().set("field", field).set("pageNumber", pageNumber).set("evidence", evidence).result();
}

// Checks only that members exist and have the right type; ranges and lengths are left to
// validated, which callers must run before using the values.
InferredBookMetadata InferredBookMetadata::fromJSON(const json::Reader& r) {
    InferredBookMetadata v;
    v.title = r.required<std::string>("title");
    v.authors = r.required<std::vector<std::string>>("authors");
    v.language = r.required<std::string>("language");
    v.publisher = r.optional<std::string>("publisher");
    v.publishedDate = r.optional<std::string>("publishedDate");
    v.isbn = r.optional<std::string>("isbn");
    v.description = r.optional<std::string>("description");
    v.subjects = r.required<std::vector<std::string>>("subjects");
    v.confidence = r.required<double>("confidence");
    v.evidence = r.required<std::vector<BookMetadataEvidence>>("evidence");
    return v;
}

json::Json InferredBookMetadata::toJSON() const {
    return json::ObjectWriter()
        .set("title", title)
        .set("authors", authors)
        .set("language", language)
        .set("publisher", publisher)
        .set("publishedDate", publishedDate)
        .set("isbn", isbn)
        .set("description", description)
        .set("subjects", subjects)
        .set("confidence", confidence)
        .set("evidence", evidence)
        .result();
}

// Returns a cleaned copy and leaves this record as it was. A bad title, language, confidence or
// evidence item rejects the whole answer, whereas an unusable publisher, date, description or ISBN
// is merely left empty.
InferredBookMetadata InferredBookMetadata::validated(std::int64_t pageCount) const {
    InferredBookMetadata out;
    // Names are stored without control characters; a title longer than its
    // bound is cut there rather than losing the whole answer.
    out.title = text::storableName(title, kTitleLimit);
    out.language = text::trimmed(language);
    // A placeholder goes unremarked; blank entries are the cleaning's to judge.
    std::vector<std::string> named;
    for (const auto& author : authors) {
        // Blank authors are let through so that they still count in `named`. An answer with only
        // "Unknown" leaves `named` empty and passes with no authors, but one with only "" has an
        // entry that cleaning removes, and is rejected below. Cutting one past the limit keeps an
        // over-long name too long, so cleaning drops it instead of storing part of it.
        if (text::isBlank(author) || !isPlaceholderName(author))
            named.push_back(text::storableName(author, kListEntryLimit + 1));
    }
    out.authors = cleaned(named, kAuthorsLimit, kListEntryLimit);
    out.subjects = cleaned(subjects, kSubjectsLimit, kListEntryLimit);
    // The confidence test is written as a negated range so that NaN, which fails both comparisons,
    // is rejected too. A list that had entries but lost them all in cleaning is treated as a bad
    // answer, unlike one that was empty from the start.
    bool invalid = outOfLimit(out.title, kTitleLimit) || outOfLimit(out.language, kLanguageLimit) ||
                   !(confidence >= 0 && confidence <= 1) || (!named.empty() && out.authors.empty()) ||
                   (!subjects.empty() && out.subjects.empty());
    // One bad item is enough to reject the answer. A missing page number is fine, but one that is
    // given has to lie within 1 and pageCount.
    for (const auto& item : evidence) {
        if (item.field.empty() || text::isBlank(item.evidence) ||
            (item.pageNumber && (*item.pageNumber < 1 || *item.pageNumber > pageCount))) {
            invalid = true;
        }
    }
    if (invalid) throw TomeletError::invalidBookMetadata();
    // As with authors, the extra character lets optionalText recognize an over-long publisher and
    // drop it.
    out.publisher = optionalText(publisher ? std::optional(text::storableName(*publisher, kPublisherLimit + 1)) : std::nullopt,
                                 kPublisherLimit);
    out.publishedDate = optionalText(publishedDate, kPublishedDateLimit);
    out.description = optionalText(description, kDescriptionLimit);
    out.isbn = validatedISBN(isbn);
    out.confidence = confidence;
    out.evidence = evidence;
    return out;
}

// Checks the length and check digit but returns the trimmed text as it was written, with its
// hyphens, so callers must not expect bare digits.
std::optional<std::string> validatedISBN(const std::optional<std::string>& isbn) {
    if (!isbn) return std::nullopt;
    auto trimmed = text::trimmed(*isbn);
    if (trimmed.empty() || text::graphemeCount(trimmed) > kISBNLimit) return std::nullopt;
    // -1 stands for "X".
    std::vector<int> kept;
    // Upper-casing lets a final "x" serve as the check character. Full-width digits are decimal
    // digits too and are counted by value.
    for (char32_t c : text::toUTF32(text::uppercased(trimmed))) {
        if (c == U'X') {
            kept.push_back(-1);
            continue;
        }
        const auto scalar = static_cast<UChar32>(c);
        if (u_getNumericValue(scalar) == U_NO_NUMERIC_VALUE) continue;  // hyphens, spaces, letters
        // A numeric character without a decimal digit value ("½", "万",
        // "Ⅻ") has no place in an ISBN: the check fails.
        if (u_charType(scalar) != U_DECIMAL_DIGIT_NUMBER) return std::nullopt;
        const auto digit = u_charDigitValue(scalar);
        if (digit < 0 || digit > 9) return std::nullopt;
        kept.push_back(digit);
    }
    if (kept.size() == 10) {
        // The digits are weighted 10 down to 1 and the sum must divide by 11. For 0-306-40615-2 it
        // is 27+42+24+24+3+10+2 = 132, which is 12 times 11. X stands for 10 and is allowed only
        // in the last place.
        int sum = 0;
        for (std::size_t i = 0; i < 10; ++i) {
            int value = kept[i];
            if (value < 0) {
                if (i != 9) return std::nullopt;
                value = 10;
            }
            sum += value * static_cast<int>(10 - i);
        }
        if (sum % 11 != 0) return std::nullopt;
        return trimmed;
    }
    if (kept.size() == 13) {
        int sum = 0;
        for (std::size_t i = 0; i < 13; ++i) {
            if (kept[i] < 0) return std::nullopt;
        }
        // Weights alternate 1 and 3 over the first twelve digits. For 978-0-306-40615-7 the sum is
        // 93, so the check digit is 10 - 3 = 7. The outer remainder turns 10 into 0 when the sum
        // ends in 0.
        for (std::size_t i = 0; i < 12; ++i) sum += kept[i] * (i % 2 == 0 ? 1 : 3);
        if ((10 - sum % 10) % 10 != kept[12]) return std::nullopt;
        return trimmed;
    }
    return std::nullopt;
}

} // namespace tomelet::analysis
