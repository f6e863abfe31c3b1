/*
 * Merges a book's highlights, notes and bookmarks into one sorted list of items, narrows that list
 * and writes it out as Markdown. makeItems settles which note belongs to which highlight and fixes
 * the order. filter and markdownExport keep the order they are given, so a caller can pass the
 * result of one to the next. All of them work on copies and share no state; the small helpers
 * split quotes, format the day and look up printed page labels.
 */
#include "annotations/reader_notebook.h"

#include "annotations/reader_page_description.h"
#include "annotations/reader_page_web_link.h"
#include "platform/core/localization.h"

#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <unordered_set>

namespace tomelet {

std::string title(HighlightColor color) {
    switch (color) {
    case HighlightColor::yellow: return localized("黄");
    case HighlightColor::blue: return localized("青");
    case HighlightColor::pink: return localized("ピンク");
    case HighlightColor::orange: return localized("オレンジ");
    case HighlightColor::underline: return localized("下線");
    }
    // Reached only by a value outside the enum, as each enumerator handled above returns its own
    // name.
    return {};
}

std::string title(ReaderNotebookKindFilter filter) {
    switch (filter) {
    case ReaderNotebookKindFilter::all: return localized("すべて");
    case ReaderNotebookKindFilter::highlights: return localized("ハイライト");
    case ReaderNotebookKindFilter::notes: return localized("メモ");
    case ReaderNotebookKindFilter::bookmarks: return localized("ブックマーク");
    }
    return {};
}

namespace {

using Item = ReaderNotebookItem;

bool passesKind(const Item& item, ReaderNotebookKindFilter filter) {
    switch (filter) {
    case ReaderNotebookKindFilter::all: return true;
    case ReaderNotebookKindFilter::highlights: return item.kind == Item::Kind::highlight;
    // Goes by the text and not by the kind, so a highlight with a written note passes both this
    // filter and the highlights one. A free note with an empty body passes only `all`.
    case ReaderNotebookKindFilter::notes: return item.noteBody && !item.noteBody->empty();
    case ReaderNotebookKindFilter::bookmarks: return item.kind == Item::Kind::bookmark;
    }
    return false;
}

// yyyy-MM-dd in the Gregorian calendar and the local time zone.
std::string exportDay(SystemTime date) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale("ja_JP");
    icu::SimpleDateFormat format(icu::UnicodeString("yyyy-MM-dd"), locale, status);
    if (U_SUCCESS(status)) {
        // The explicit calendar keeps the year Gregorian whatever calendar the locale would
        // choose. The formatter takes ownership of the calendar, and the calendar that of the time
        // zone, so neither is deleted here.
        format.adoptCalendar(new icu::GregorianCalendar(icu::TimeZone::createDefault(), locale, status));
    }
    // A failure in ICU gives an empty day, and the export then keeps its date line without a date.
    if (U_FAILURE(status)) return {};
    // UDate counts milliseconds since the epoch, so the clock's own unit is converted first.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
    icu::UnicodeString out;
    format.format(static_cast<UDate>(ms), out);
    std::string utf8;
    out.toUTF8String(utf8);
    return utf8;
}

std::string joined(const std::vector<std::string>& pieces, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) out += separator;
        out += pieces[i];
    }
    return out;
}

std::optional<std::string> labelOf(const std::map<std::int64_t, std::string>& labels, std::int64_t page) {
    auto it = labels.find(page);
    if (it == labels.end()) return std::nullopt;
    return it->second;
}

// Splits at every line break (LF, CR LF, CR and the Unicode line and
// paragraph separators).
std::vector<std::string> lines(std::string_view text) {
    std::vector<std::string> out;
    std::string current;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        std::size_t breakLength = 0;
        // The multi-byte breaks are compared as UTF-8 bytes. substr shortens its result at the end
        // of the text, so looking two or three bytes ahead doesn't read past it.
        if (c == '\n' || c == '\v' || c == '\f') breakLength = 1;
        else if (c == '\r') breakLength = (i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
        else if (text.substr(i, 2) == "\xC2\x85") breakLength = 2;
        else if (text.substr(i, 3) == "\xE2\x80\xA8" || text.substr(i, 3) == "\xE2\x80\xA9") breakLength = 3;
        if (breakLength == 0) {
            current += c;
            continue;
        }
        out.push_back(std::move(current));
        // A moved-from string has no guaranteed content, so it is cleared before the next line is
        // gathered.
        current.clear();
        // The loop adds one itself, so only the rest of the break is skipped here: one more byte
        // for CR LF, two for the Unicode separators.
        i += breakLength - 1;
    }
    // The last line is added even when empty: "a\n" gives "a" and "", and an empty text gives one
    // empty line.
    out.push_back(std::move(current));
    return out;
}

} // namespace

std::vector<Item> Item::makeItems(const std::vector<AnnotationHighlight>& highlights,
                                  const std::vector<AnnotationNote>& notes,
                                  const std::vector<AnnotationBookmark>& bookmarks) {
    // The latest note of each highlight id; the first of equal times wins.
    std::unordered_map<std::string, const AnnotationNote*> latestNote;
    // The map points into `notes`, which must stay unchanged until the highlight items are built.
    // The strict comparison keeps the earlier entry on a tie: with update times 5, 9 and 9, the
    // second note is chosen.
    for (const auto& note : notes) {
        if (!note.highlightId) continue;
        auto [it, inserted] = latestNote.emplace(*note.highlightId, &note);
        if (!inserted && note.updatedAt > it->second->updatedAt) it->second = &note;
    }
    std::unordered_set<std::string> highlightIds;
    for (const auto& h : highlights) highlightIds.insert(h.id);

    std::vector<Item> items;
    for (const auto& h : highlights) {
        const AnnotationNote* latest = nullptr;
        if (auto it = latestNote.find(h.id); it != latestNote.end()) latest = it->second;
        items.push_back({.id = h.id,
                         .kind = Kind::highlight,
                         .pageNumber = h.pageNumber,
                         .color = h.color,
                         .quote = h.quote,
                         .noteBody = latest ? std::optional(latest->body) : std::nullopt,
                         .noteId = latest ? std::optional(latest->id) : std::nullopt,
                         .highlightId = h.id,
                         .createdAt = h.createdAt});
    }
    for (const auto& note : notes) {
        // A given highlight already stands for its notes, so its older ones get no item at all. A
        // note whose highlight isn't in `highlights` is listed as a free note, so that its text
        // still shows; its item has no highlightId.
        if (note.highlightId && highlightIds.contains(*note.highlightId)) continue;
        items.push_back({.id = note.id,
                         .kind = Kind::note,
                         .pageNumber = note.pageNumber.value_or(1),
                         .noteBody = note.body,
                         .noteId = note.id,
                         .createdAt = note.createdAt});
    }
    for (const auto& b : bookmarks) {
        items.push_back(
            {.id = b.id, .kind = Kind::bookmark, .pageNumber = b.pageNumber, .bookmarkLabel = b.label, .createdAt = b.createdAt});
    }
    // The id settles equal pages and times, so the order doesn't depend on how the three input
    // lists were arranged.
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        if (a.pageNumber != b.pageNumber) return a.pageNumber < b.pageNumber;
        if (a.createdAt != b.createdAt) return a.createdAt < b.createdAt;
        return a.id < b.id;
    });
    return items;
}

std::vector<Item> Item::filter(const std::vector<Item>& items, ReaderNotebookKindFilter kind,
                               const std::set<HighlightColor>& colors) {
    std::vector<Item> out;
    for (const auto& item : items) {
        if (!passesKind(item, kind)) continue;
        // An item without a colour fails as soon as any colour is chosen. makeItems gives colours
        // only to highlights, so picking yellow also hides free notes and bookmarks, even under
        // the bookmarks kind.
        if (!colors.empty() && !(item.color && colors.contains(*item.color))) continue;
        out.push_back(item);
    }
    return out;
}

std::string Item::markdownExport(const std::vector<Item>& items, std::string_view bookId, std::string_view bookTitle,
                                 const std::vector<std::string>& authors, SystemTime exportDate,
                                 const std::map<std::int64_t, std::string>& printedPageLabels) {
    std::vector<std::string> out;
    out.push_back(localizedFormat("# 『%@』のノート", {std::string(bookTitle)}));
    out.push_back("");
    if (!authors.empty()) out.push_back(localizedFormat("- 著者: %@", {joined(authors, localized("、"))}));
    out.push_back(localizedFormat("- 書き出した日: %@", {exportDay(exportDate)}));
    out.push_back("");

    // Checked beforehand so that a notebook with only bookmarks, or with nothing, gets no empty
    // section heading.
    bool hasMarks = std::any_of(items.begin(), items.end(), [](const Item& i) { return i.kind != Kind::bookmark; });
    if (hasMarks) {
        out.push_back(localized("## ハイライトとメモ"));
        out.push_back("");
        for (const auto& item : items) {
            if (item.kind == Kind::bookmark) continue;
            // The quote goes into the link, so it also carries the passage; a free note has none
            // and links to the page alone. A yellow highlight on page 12 without a printed label
            // gives "### [12ページ](link) · 黄".
            std::string heading = "### [" + readerPageDescription(item.pageNumber, labelOf(printedPageLabels, item.pageNumber)) +
                                  "](" + readerPageWebLink(bookId, item.pageNumber, item.quote) + ")";
            if (item.color) heading += " · " + title(*item.color);
            out.push_back(std::move(heading));
            out.push_back("");
            if (item.quote && !item.quote->empty()) {
                // Each line gets its own "> ", so a quote with line breaks stays inside the block
                // quote.
                for (const auto& line : lines(*item.quote)) out.push_back("> " + line);
                out.push_back("");
            }
            if (item.noteBody && !item.noteBody->empty()) {
                out.push_back(localizedFormat("メモ: %@", {*item.noteBody}));
                out.push_back("");
            }
        }
    }

    bool hasBookmarks = std::any_of(items.begin(), items.end(), [](const Item& i) { return i.kind == Kind::bookmark; });
    if (hasBookmarks) {
        out.push_back(localized("## ブックマーク"));
        out.push_back("");
        for (const auto& item : items) {
            if (item.kind != Kind::bookmark) continue;
            std::string line = "- [" + readerPageDescription(item.pageNumber, labelOf(printedPageLabels, item.pageNumber)) +
                               "](" + readerPageWebLink(bookId, item.pageNumber, std::nullopt) + ")";
            if (item.bookmarkLabel && !item.bookmarkLabel->empty()) line += " " + *item.bookmarkLabel;
            out.push_back(std::move(line));
        }
        out.push_back("");
    }

    // The last line is empty, so the text ends with one line feed.
    return joined(out, "\n");
}

} // namespace tomelet
