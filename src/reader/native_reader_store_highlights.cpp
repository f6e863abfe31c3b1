// The page view's text selection turned into what the annotation layer
// needs: the selection of one logical page, the body of a new highlight with
// its selectors, the stored highlight a selection falls on, the citation of
// a passage, and the drawn highlights and underlines.
#include "reader/native_reader_store.h"

#include "annotations/highlight_selectors.h"
#include "platform/core/text.h"
#include "reader/pdf_page_view_model.h"
#include "reader/reader_system_colors.h"

#include <algorithm>
#include <cmath>

namespace tomelet {

namespace {

// Put before the highlight's id in the userName of each drawn annotation.
inline constexpr std::string_view kUserHighlightNamePrefix = "tomelet-highlight:";

// Keeps empty pieces, since textSelection compares the number of pieces with the number of
// selected lines: "a\n\nb" gives three, and an empty text gives one empty piece.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        const auto end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

// Turns a rectangle in page units into fractions of the bounds: x 150 within bounds starting at 50
// and 200 wide becomes 0.5.
NormalizedRect normalized(const ReaderRect& rect, const ReaderRect& bounds) {
    // Written as negated comparisons so that NaN sizes are caught along with zero and negative
    // ones, before the division.
    if (!(bounds.width > 0) || !(bounds.height > 0)) return {};
    return {(rect.x - bounds.x) / bounds.width, (rect.y - bounds.y) / bounds.height, rect.width / bounds.width,
            rect.height / bounds.height};
}

bool intersects(const NormalizedRect& a, const NormalizedRect& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

ReaderRGBA highlightColour(HighlightColor color) {
    // Fills get a low alpha so that the text beneath stays legible; the underline is opaque.
    const auto with = [](const ReaderSystemColor& c, double alpha) { return ReaderRGBA{c.red, c.green, c.blue, alpha}; };
    switch (color) {
    case HighlightColor::yellow: return with(kReaderSystemYellow, 0.4);
    case HighlightColor::blue: return with(kReaderSystemBlue, 0.3);
    case HighlightColor::pink: return with(kReaderSystemPink, 0.3);
    case HighlightColor::orange: return with(kReaderSystemOrange, 0.35);
    case HighlightColor::underline: return with(kReaderSystemRed, 1.0);
    }
    // Reached only for a value outside the listed colours, which is then drawn as yellow.
    return with(kReaderSystemYellow, 0.4);
}

} // namespace

std::shared_ptr<ReaderPDFPage> NativeReaderStore::pdfPageForLogicalPage(std::int64_t page) const {
    const auto& doc = document.get();
    // Pages outside the book are missing, not the nearest page.
    if (!doc || page < 1 || page > logicalPageCount_) return nullptr;
    // The index depends on the display mode, so the same logical page can sit at a different place
    // in the document after the mode changes.
    return doc->page(static_cast<int>(readerDisplayPageIndex(page, logicalPageCount_, displayMode.get())));
}

std::optional<std::string> NativeReaderStore::pdfPageText(std::int64_t page) const {
    const auto pdfPage = pdfPageForLogicalPage(page);
    if (!pdfPage) return std::nullopt;
    auto text = pdfPage->string();
    // A page without text is reported like a missing page, so callers need a single check.
    if (text.empty()) return std::nullopt;
    return text;
}

std::optional<ReaderTextSelection> NativeReaderStore::textSelection(const PdfPageViewModel& view) const {
    const auto selection = view.currentSelection();
    if (!selection) return std::nullopt;
    // The first line that is not empty decides the page; whatever the selection holds on other
    // pages is left out below.
    int firstPage = -1;
    for (const auto& line : selection->lines) {
        if (!line.empty()) {
            firstPage = line.front().pageIndex;
            break;
        }
    }
    if (firstPage < 0 || !view.document()) return std::nullopt;

    ReaderTextSelection result;
    result.pageNumber = readerLogicalPage(firstPage, logicalPageCount_, displayMode.get());
    // The selection's text holds its lines joined by line breaks.
    const auto lineTexts = splitLines(selection->text);
    // Texts are matched to lines by index, which makes sense only if the counts agree. With 3
    // lines but 4 pieces no text is kept, and the method returns nothing further down.
    const bool textsAligned = lineTexts.size() == selection->lines.size();
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < selection->lines.size(); ++i) {
        const auto& line = selection->lines[i];
        if (line.empty() || line.front().pageIndex != firstPage) continue;
        if (textsAligned && !lineTexts[i].empty()) kept.push_back(lineTexts[i]);
        const auto& b = line.front().bounds;
        // Text and rectangle are judged separately, so a line with flat bounds can still add its
        // text.
        if (b.width > 0 && b.height > 0) result.lineRects.push_back({b.x, b.y, b.width, b.height});
    }
    std::string joined;
    for (const auto& t : kept) {
        if (!joined.empty()) joined += '\n';
        joined += t;
    }
    result.text = text::trimmed(joined);
    // Also guarantees at least one rectangle, which the anchor below relies on when it
    // dereferences the union.
    if (result.text.empty() || result.lineRects.empty()) return std::nullopt;

    std::optional<PdfRect> unionRect;
    // The anchor is the smallest rectangle around all lines in view coordinates: lines spanning x
    // 10 to 110 and 30 to 150 give x 10 and width 140. The line rectangles themselves stay in page
    // coordinates.
    for (const auto& r : result.lineRects) {
        const auto v = view.convertRectFromPage(PdfRect{r.x, r.y, r.width, r.height}, firstPage);
        if (!unionRect) {
            unionRect = v;
        } else {
            const double minX = std::min(unionRect->minX(), v.minX());
            const double minY = std::min(unionRect->minY(), v.minY());
            const double maxX = std::max(unionRect->maxX(), v.maxX());
            const double maxY = std::max(unionRect->maxY(), v.maxY());
            unionRect = PdfRect{minX, minY, maxX - minX, maxY - minY};
        }
    }
    // The view's coordinates already run from the top-left.
    result.anchor = {unionRect->x, unionRect->y, unionRect->width, unionRect->height};
    if (const auto box = view.pageBounds(firstPage, PdfDisplayBox::mediaBox))
        result.pageBounds = {box->x, box->y, box->width, box->height};
    return result;
}

NativeReaderStore::PageSize NativeReaderStore::pageSize(std::int64_t page) const {
    // The recorded page size takes precedence over the PDF's media box. Fragments are written and
    // read against this size, so highlightBody, existingHighlight and applyUserHighlights must all
    // get it from here.
    const auto& pages = this->pages();
    const auto record = std::find_if(pages.begin(), pages.end(),
                                     [page](const ReaderPage& p) { return p.pageNumber == page; });
    if (record != pages.end() && record->width > 0 && record->height > 0) return {record->width, record->height};
    const auto pdfPage = pdfPageForLogicalPage(page);
    if (!pdfPage) return {};
    const auto box = pdfPage->mediaBox();
    const auto side = [](double v) {
        const double rounded = std::round(v);
        // Keeps both sides at 1 or more: 612.5 becomes 613, while 0.4, NaN and infinity become 1.
        return std::isfinite(rounded) && rounded >= 1 ? static_cast<std::int64_t>(rounded) : std::int64_t{1};
    };
    return {side(box.width), side(box.height)};
}

std::optional<UpsertHighlightBody> NativeReaderStore::highlightBody(const ReaderTextSelection& selection,
                                                                    HighlightColor color) const {
    const auto size = pageSize(selection.pageNumber);
    const auto pageText = pdfPageText(selection.pageNumber);
    const auto quote = text::trimmed(selection.text);
    std::vector<AnnotationSelector> selectors;
    for (const auto& r : selection.lineRects) {
        // Flat rectangles yield no selector; if none is left, no highlight is made.
        if (!(r.width > 0) || !(r.height > 0)) continue;
        selectors.push_back(fragmentSelector(size.width, size.height, normalized(r, selection.pageBounds)));
    }
    // Has to come before the quote selector is added, because after that the list could not be
    // empty.
    if (quote.empty() || selectors.empty()) return std::nullopt;
    AnnotationSelector textQuote;
    textQuote.type = "TextQuoteSelector";
    textQuote.exact = quote;
    // The surroundings are optional: when the page has no text or they cannot be determined, the
    // selector holds the bare quote.
    if (pageText) {
        if (const auto around = ReaderCitation::surroundingText(quote, *pageText, 32)) {
            textQuote.prefix = around->prefix;
            textQuote.suffix = around->suffix;
        }
    }
    selectors.push_back(std::move(textQuote));
    UpsertHighlightBody body;
    body.pageNumber = selection.pageNumber;
    body.color = color;
    body.selectors = std::move(selectors);
    body.quote = quote;
    return body;
}

std::optional<AnnotationHighlight> NativeReaderStore::existingHighlight(
    const ReaderTextSelection& selection, const std::vector<AnnotationHighlight>& highlights) const {
    const auto size = pageSize(selection.pageNumber);
    std::vector<NormalizedRect> selected;
    // Both sides are compared as fractions of the page, so the selection is converted once, ahead
    // of the loops.
    for (const auto& r : selection.lineRects) selected.push_back(normalized(r, selection.pageBounds));
    for (const auto& highlight : highlights) {
        if (highlight.pageNumber != selection.pageNumber) continue;
        for (const auto& rect : fragmentRects(highlight.selectors, size.width, size.height)) {
            for (const auto& s : selected) {
                // One overlapping pair of rectangles is enough, and the first match in the order
                // of the list wins.
                if (intersects(rect, s)) return highlight;
            }
        }
    }
    return std::nullopt;
}

ReaderCitation NativeReaderStore::citation(const ReaderTextSelection& selection) const {
    ReaderCitation result;
    result.bookId = book_.id;
    result.bookTitle = book_.title;
    result.authors = book_.authors;
    result.pageNumber = selection.pageNumber;
    result.printedPageLabel = pageLabels.get().label(selection.pageNumber);
    result.quote = text::trimmed(selection.text);
    if (const auto pageText = pdfPageText(selection.pageNumber)) {
        // Prefix and suffix stay unset when the quote's surroundings cannot be determined; the
        // citation is returned either way.
        if (const auto around = ReaderCitation::surroundingText(result.quote, *pageText, 120)) {
            result.prefix = around->prefix;
            result.suffix = around->suffix;
        }
    }
    return result;
}

void NativeReaderStore::applyUserHighlights(const std::vector<AnnotationHighlight>& highlights) {
    // Earlier annotations are taken off first, so repeated calls replace the drawing instead of
    // stacking it up.
    for (const auto& [page, annotation] : userHighlightAnnotations_) page->removeAnnotation(annotation);
    userHighlightAnnotations_.clear();
    if (!document.get()) return;
    for (const auto& highlight : highlights) {
        const auto page = pdfPageForLogicalPage(highlight.pageNumber);
        if (!page) continue;
        const auto size = pageSize(highlight.pageNumber);
        const auto box = page->mediaBox();
        const auto colour = highlightColour(highlight.color);
        const auto kind = highlight.color == HighlightColor::underline ? ReaderPageAnnotation::Kind::underline
                                                                       : ReaderPageAnnotation::Kind::highlight;
        for (const auto& r : fragmentRects(highlight.selectors, size.width, size.height)) {
            auto annotation = std::make_shared<ReaderPageAnnotation>();
            annotation->kind = kind;
            // Maps the stored fractions back onto the media box, including its origin: with a box
            // at x 10 and 600 wide, a fraction of 0.25 with width 0.5 becomes x 160 and width 300.
            annotation->bounds = {box.x + r.x * box.width, box.y + r.y * box.height, r.width * box.width,
                                  r.height * box.height};
            annotation->color = colour;
            annotation->userName = std::string(kUserHighlightNamePrefix) + highlight.id;
            page->addAnnotation(annotation);
            // The page is remembered with its annotation so that the next call removes it from
            // that very page, whatever the display mode is by then.
            userHighlightAnnotations_.emplace_back(page, std::move(annotation));
        }
    }
    // Raised once per call, after all pages are updated, so that a change of value marks a
    // finished redraw, even one that only removed highlights.
    annotationRevision.set(annotationRevision.get() + 1);
}

} // namespace tomelet
