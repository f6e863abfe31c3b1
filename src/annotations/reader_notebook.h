// The notebook of a book: one item per highlight (with its latest note),
// free note and bookmark, its kind and colour filters, the display names of
// filters and colours, and the Markdown export.
#pragma once

#include "model/annotation_records.h"
#include "platform/core/iso8601.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tomelet {

// "黄", "青", "ピンク", "オレンジ", "下線" in the interface language.
std::string title(HighlightColor color);

enum class ReaderNotebookKindFilter { all, highlights, notes, bookmarks };

// "すべて", "ハイライト", "メモ", "ブックマーク" in the interface language.
std::string title(ReaderNotebookKindFilter filter);

struct ReaderNotebookItem {
    enum class Kind { highlight, note, bookmark };

    std::string id;
    Kind kind = Kind::highlight;
    std::int64_t pageNumber = 1;
    std::optional<HighlightColor> color{};
    std::optional<std::string> quote{};
    std::optional<std::string> noteBody{};
    std::optional<std::string> noteId{};
    std::optional<std::string> highlightId{};
    std::optional<std::string> bookmarkLabel{};
    AnnotationTimestamp createdAt;

    friend bool operator==(const ReaderNotebookItem&, const ReaderNotebookItem&) = default;

    // Highlights (each carrying its most recently updated note), notes that
    // belong to no given highlight, and bookmarks, sorted by page, creation
    // time and id.
    static std::vector<ReaderNotebookItem> makeItems(const std::vector<AnnotationHighlight>& highlights,
                                                     const std::vector<AnnotationNote>& notes,
                                                     const std::vector<AnnotationBookmark>& bookmarks);

    // The items that pass the kind filter and, when `colors` is not empty,
    // have one of those colours; order kept.
    static std::vector<ReaderNotebookItem> filter(const std::vector<ReaderNotebookItem>& items,
                                                  ReaderNotebookKindFilter kind, const std::set<HighlightColor>& colors);

    // The notebook as Markdown: title, authors, export date (yyyy-MM-dd in
    // the local time zone), then the highlights and notes with their page
    // links, then the bookmarks. Ends with a line feed.
    static std::string markdownExport(const std::vector<ReaderNotebookItem>& items, std::string_view bookId,
                                      std::string_view bookTitle, const std::vector<std::string>& authors,
                                      SystemTime exportDate, const std::map<std::int64_t, std::string>& printedPageLabels);
};

namespace json {
template <>
struct EnumRaw<ReaderNotebookKindFilter> {
    static constexpr std::array values{std::pair{ReaderNotebookKindFilter::all, "all"},
                                       std::pair{ReaderNotebookKindFilter::highlights, "highlights"},
                                       std::pair{ReaderNotebookKindFilter::notes, "notes"},
                                       std::pair{ReaderNotebookKindFilter::bookmarks, "bookmarks"}};
};
} // namespace json

} // namespace tomelet
