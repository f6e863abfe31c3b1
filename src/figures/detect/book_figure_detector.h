// Figure candidates announced by caption lines such as 「図3-2 …」 or 「表1 …」
// among the OCR lines of a page. Pure functions; safe from any thread.
#pragma once

#include "model/book_figure.h"
#include "model/ocr_page.h"
#include "model/reader_page.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tomelet::BookFigureDetector {

// How much of a page region (page units, origin bottom-left) is inked by
// something other than the recognised lines, as a share of its area: what
// tells a drawing from type and blank paper.
using NonTextInk = std::function<double(const NormalizedRect&)>;

// One figure per caption line of the page (duplicates of one label close
// together collapse into the one with the longer title), ordered from the
// top of the page down, each with its caption rectangle, the rectangle of
// its source and note lines where there are some, and a first crop on the
// side of the caption the drawing stands: above it, from just over the
// caption up to the text above, when that side holds more ink that is no
// text (or, without `ink`, when the text-free space above is tall and text
// follows the caption closely below); else, and always for a table's caption
// (表), running down the page from just above the caption.
std::vector<BookFigure> captionMatches(std::int64_t pageNumber, const std::vector<OCRLine>& lines,
                                       const NonTextInk& ink = {});

// The label and number a caption opens with, as the caption writes them:
// 「【表 2‑1】…」 gives 表 and "2-1", "Figure 2.1 …" gives 図 and "2.1" (hyphens
// of every width as "-"); nothing when it opens with no label and number, so
// an uncaptioned picture has no number.
struct CaptionLabel {
    std::string kind;
    std::string number;
};
std::optional<CaptionLabel> captionLabel(std::string_view caption);

// The caption candidates of every page, in the figure order.
std::vector<BookFigure> captionMatchesInPages(const std::vector<ReaderPage>& pages);
// Changes whenever what captionMatchesInPages finds for the same pages does,
// so that what was kept of its answer by another revision is found again.
inline constexpr std::uint64_t kCaptionRulesRevision = 2;

// A book's figure candidates from its caption-line candidates and its
// DoclingDocument (JSON bytes): each caption candidate is matched with the
// Docling picture or table beneath it and widened to it (dropped when its page
// has items but none fits), and every sizeable item no caption claimed becomes
// a candidate of its own. In the figure order. Throws the JSON parser's error
// when the bytes are not JSON; a document without "pages" gives the caption
// candidates back as they came.
std::vector<BookFigure> detectFigures(const std::vector<BookFigure>& captionCandidates, std::string_view doclingJSON);
// The same from the document already parsed, so a caller reading several
// things from one large document parses it once.
std::vector<BookFigure> detectFiguresInDocument(const std::vector<BookFigure>& captionCandidates,
                                                const nlohmann::json& root);

} // namespace tomelet::BookFigureDetector
