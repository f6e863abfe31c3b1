/*
 * Answers the page view's queries about the reader's document and draws its pages. A query by
 * index looks the page up in the document's current list; a null document or an index outside the
 * list gives an empty or zero answer. The job makers fix the page and ink at the moment of the
 * call and pass them to the static drawing functions, so a page inserted before the job runs
 * doesn't change which page is drawn. Drawing gets its pixels from poppler or from white paper,
 * then inverts them outside the kept regions if the ink asks for it.
 */
#include "reader/reader_pdf_document_page_source.h"

#include "reader/page_lightness_inversion.h"
#include "reader/pdf_page_links.h"

#include <algorithm>
#include <cmath>

namespace tomelet {

namespace {

// Both overloads copy the four numbers unchanged: no axis is flipped, so a rectangle keeps the
// origin it was measured from.
PdfRect toRect(const pdf::Rect& r) { return {r.x, r.y, r.width, r.height}; }
PdfRect toRect(const ReaderPageRect& r) { return {r.x, r.y, r.width, r.height}; }

// The page's UTF-8 text split into Unicode scalars.
std::vector<std::string> scalars(const std::string& text) {
    // The lead byte gives the length: 0xE3 starts a three-byte scalar, 0x41 stands alone. A stray
    // continuation byte counts as one entry, and a sequence cut off at the end of the text yields
    // the bytes that are left, because substr stops there.
    std::vector<std::string> result;
    for (std::size_t i = 0; i < text.size();) {
        unsigned char lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        result.push_back(text.substr(i, length));
        i += length;
    }
    return result;
}

} // namespace

ReaderPDFDocumentPageSource::ReaderPDFDocumentPageSource(std::shared_ptr<ReaderPDFDocument> document)
    : document_(std::move(document)) {}

int ReaderPDFDocumentPageSource::pageCount() const { return document_ ? document_->pageCount() : 0; }

std::optional<PdfRect> ReaderPDFDocumentPageSource::pageBounds(int index, PdfDisplayBox box) const {
    auto page = document_ ? document_->page(index) : nullptr;
    if (!page) return std::nullopt;
    return toRect(box == PdfDisplayBox::mediaBox ? page->mediaBox() : page->cropBox());
}

int ReaderPDFDocumentPageSource::pageRotation(int index) const {
    auto page = document_ ? document_->page(index) : nullptr;
    return page ? page->rotation() : 0;
}

namespace {

// The kept regions of `page` in pixels of its drawing at `scale`, moved so
// that (originX, originY) of the drawing is the bitmap's origin.
std::vector<PixelRegion> keptPixels(const ReaderPDFPage& page, const ReaderPageInk& ink, double scale, int originX,
                                    int originY) {
    // Kept regions are fractions of the media box, origin at its lower-left.
    PdfRect crop = toRect(page.cropBox());
    PdfRect media = toRect(page.mediaBox());
    int rotation = page.rotation();
    std::vector<PixelRegion> kept;
    for (const auto& r : ink.keptRegions(page)) {
        // For a media box of 600 by 800 at the origin, the fractions (0.25, 0.5, 0.5, 0.25) become
        // x 150, y 400, width 300, height 200 in points.
        PdfRect onPage{media.x + r.x * media.width, media.y + r.y * media.height, r.width * media.width,
                       r.height * media.height};
        // The drawing shows the crop box only, so a region is cut to it, and one lying wholly
        // outside is dropped.
        PdfRect visible = onPage.intersected(crop);
        if (visible.isEmpty()) continue;
        // Two opposite corners are enough, but rotation and the change of axis direction can swap
        // which of them is smaller; hence the min and max below.
        PdfPoint a = pageToDisplayed({visible.minX(), visible.minY()}, crop, rotation);
        PdfPoint b = pageToDisplayed({visible.maxX(), visible.maxY()}, crop, rotation);
        // Rounding outward keeps pixels that a region covers only in part: an edge pair 10.2 to
        // 20.5 at scale 2 is 20.4 to 41, so pixels 20 up to 41 are kept, a width of 21.
        int x0 = int(std::floor(std::min(a.x, b.x) * scale)), y0 = int(std::floor(std::min(a.y, b.y) * scale));
        int x1 = int(std::ceil(std::max(a.x, b.x) * scale)), y1 = int(std::ceil(std::max(a.y, b.y) * scale));
        // For a tile, a region that starts to its left or above it gets a negative origin here;
        // the size isn't cut to the tile.
        kept.push_back({x0 - originX, y0 - originY, x1 - x0, y1 - y0});
    }
    return kept;
}

// The pixel size of a page's drawing at `scale`, as poppler sizes it.
std::optional<std::pair<int, int>> drawnSize(const ReaderPDFPage& page, double scale) {
    // The crop box is unrotated, so a quarter turn swaps its sides: 612 by 792 points at scale 1.5
    // and rotation 90 gives 1188 by 918 pixels.
    PdfRect crop = toRect(page.cropBox());
    double w = crop.width, h = crop.height;
    if (page.rotation() % 180 != 0) std::swap(w, h);
    double pw = std::floor(w * scale), ph = std::floor(h * scale);
    // Written as negated comparisons so that NaN is refused along with sizes under one pixel. The
    // upper limit keeps four bytes per pixel of a row within the range of int.
    if (!(pw >= 1) || !(ph >= 1) || pw > INT32_MAX / 4 || ph > INT32_MAX / 4) return std::nullopt;
    return std::pair{int(pw), int(ph)};
}

// Fills colour and alpha bytes alike with 255, which is opaque white, in rows without padding: 100
// by 50 pixels take 400 bytes a row and 20000 in all.
pdf::Bitmap whitePaper(int width, int height) {
    pdf::Bitmap blank;
    blank.width = width;
    blank.height = height;
    blank.format = pdf::BitmapFormat::rgba8;
    blank.bytesPerRow = static_cast<std::size_t>(width) * 4;
    blank.pixels.assign(blank.bytesPerRow * static_cast<std::size_t>(height), 255);
    return blank;
}

} // namespace

std::optional<pdf::Bitmap> ReaderPDFDocumentPageSource::drawPage(const ReaderPDFPage& page, const ReaderPageInk& ink,
                                                                 double scale, std::int64_t maximumPixels) {
    std::optional<pdf::Bitmap> bitmap;
    if (page.isBlank()) {
        auto size = drawnSize(page, scale);
        // Multiplied as double because the product of two valid sides can exceed int: 50000 by
        // 50000 is 2.5 billion.
        if (!size || double(size->first) * size->second > double(maximumPixels)) return std::nullopt;
        bitmap = whitePaper(size->first, size->second);
    } else {
        bitmap = page.pdf()->renderPage(*page.sourceIndex(), scale, pdf::BitmapFormat::rgba8, maximumPixels);
    }
    if (!bitmap || !ink.invertsLightness()) return bitmap;
    invertPageLightness(*bitmap, keptPixels(page, ink, scale, 0, 0));
    return bitmap;
}

std::optional<pdf::Bitmap> ReaderPDFDocumentPageSource::drawTile(const ReaderPDFPage& page, const ReaderPageInk& ink,
                                                                 double scale, PdfPixelRect region,
                                                                 std::int64_t maximumPixels, const pdf::Document* pdf) {
    std::optional<pdf::Bitmap> bitmap;
    auto size = drawnSize(page, scale);
    if (!size) return std::nullopt;
    // The region as cut to the page: where the tile's pixels sit in the drawing.
    int left = std::max(0, region.x), top = std::max(0, region.y);
    // The sum is made in 64 bits so that a large offset plus width can't overflow. With a drawing
    // 1188 pixels wide, x 1024 and width 256 end at 1188, leaving 164 columns; x -10 and width 256
    // leave columns 0 to 245.
    int right = int(std::min<std::int64_t>(size->first, std::int64_t(region.x) + std::max(0, region.width)));
    int bottom = int(std::min<std::int64_t>(size->second, std::int64_t(region.y) + std::max(0, region.height)));
    // Catches a region wholly off the page as well as one with zero or negative size.
    if (right <= left || bottom <= top) return std::nullopt;
    // The limit counts the pixels of the cut tile, not of the whole page, so tiles can still be
    // drawn at scales where drawPage refuses.
    if (double(right - left) * (bottom - top) > double(maximumPixels)) return std::nullopt;
    if (page.isBlank()) {
        bitmap = whitePaper(right - left, bottom - top);
    } else {
        // The index comes from the page, so a document passed in must have its pages in the same
        // order as the page's own.
        const pdf::Document* drawn = pdf ? pdf : page.pdf().get();
        bitmap = drawn->renderRegion(*page.sourceIndex(), scale, left, top, right - left, bottom - top,
                                     pdf::BitmapFormat::rgba8, maximumPixels);
    }
    if (!bitmap || !ink.invertsLightness()) return bitmap;
    // The shift uses the cut corner, not region.x and region.y: with a negative offset the bitmap
    // still begins at pixel 0 of the drawing.
    invertPageLightness(*bitmap, keptPixels(page, ink, scale, left, top));
    return bitmap;
}

PdfPageSource::TileJob ReaderPDFDocumentPageSource::tileJob(int index, double scale, PdfPixelRect region,
                                                            std::int64_t maximumPixels) const {
    auto page = document_ ? document_->page(index) : nullptr;
    if (!page) return {};
    // The ink is read once, now: a tile is drawn as the ink of its request
    // asks, and the view drops it when another ink came meanwhile.
    const ReaderPageInk* ink = &document_->ink();
    // The captured document is what keeps the raw ink pointer valid until the job has run; holding
    // the page alone wouldn't, since a page refers to its document weakly.
    return [document = document_, page, ink, scale, region, maximumPixels](const pdf::Document* ownCopy) {
        return drawTile(*page, *ink, scale, region, maximumPixels, ownCopy);
    };
}

PdfPageSource::RenderJob ReaderPDFDocumentPageSource::renderJob(int index, double scale,
                                                                std::int64_t maximumPixels) const {
    auto page = document_ ? document_->page(index) : nullptr;
    if (!page) return {};
    // The page and ink of this moment; the document keeps every ink alive.
    const ReaderPageInk* ink = &document_->ink();
    return [document = document_, page, ink, scale, maximumPixels]() {
        return drawPage(*page, *ink, scale, maximumPixels);
    };
}

std::vector<PdfPageSource::TextLine> ReaderPDFDocumentPageSource::textLines(int index) const {
    auto page = document_ ? document_->page(index) : nullptr;
    if (!page) return {};
    std::vector<TextLine> lines;
    for (const auto& line : page->textLines()) {
        TextLine out;
        auto characters = scalars(line.text);
        // The boxes set the count: with five boxes and four scalars the fifth entry has empty
        // text, and scalars beyond the last box are left out.
        for (std::size_t k = 0; k < line.characterBoxes.size(); ++k) {
            out.push_back({k < characters.size() ? characters[k] : std::string(), toRect(line.characterBoxes[k])});
        }
        // A line without boxes is skipped, so positions in the result can differ from those in the
        // page's own list.
        if (!out.empty()) lines.push_back(std::move(out));
    }
    return lines;
}

std::vector<PdfAnnotationInfo> ReaderPDFDocumentPageSource::annotations(int index) const {
    auto page = document_ ? document_->page(index) : nullptr;
    if (!page) return {};
    std::vector<PdfAnnotationInfo> result;
    // Reading the annotations first runs the page's pending ones, so this call can add items to
    // the page and belongs on the main actor.
    for (const auto& item : page->annotations()) {
        if (!item || !item->shouldDisplay) continue;
        PdfAnnotationInfo info;
        switch (item->kind) {
        case ReaderPageAnnotation::Kind::square: info.type = "Square"; break;
        case ReaderPageAnnotation::Kind::highlight: info.type = "Highlight"; break;
        case ReaderPageAnnotation::Kind::underline: info.type = "Underline"; break;
        }
        info.bounds = toRect(item->bounds);
        for (const auto& r : item->drawnRects()) info.rects.push_back(toRect(r));
        info.red = item->color.red;
        info.green = item->color.green;
        info.blue = item->color.blue;
        info.alpha = item->color.alpha;
        if (item->interiorColor) {
            info.interior = PdfColor{item->interiorColor->red, item->interiorColor->green,
                                               item->interiorColor->blue, item->interiorColor->alpha};
        }
        info.borderWidth = item->borderWidth;
        result.push_back(std::move(info));
    }
    // The book's own links last: a click on one follows it even under a mark.
    if (!page->isBlank()) {
        auto links = pdfLinkAnnotations(page->pdf()->pageLinks(*page->sourceIndex()), {0, 0},
                                        [](int) { return PdfPoint{0, 0}; });
        for (auto& link : links) {
            // The target as a page of this document (a page inserted before it moves it).
            if (link.destination) {
                // With a blank page inserted at index 3, a link to source page 5 now leads to
                // index 6. If the target is no longer in the list, the link stays but loses its
                // destination.
                if (auto at = document_->indexOfSource(link.destination->pageIndex)) {
                    link.destination->pageIndex = *at;
                } else {
                    link.destination.reset();
                }
            }
            result.push_back(std::move(link));
        }
    }
    return result;
}

// An identity to compare for equality, not a counter that grows; 0 stands for no document.
std::uint64_t ReaderPDFDocumentPageSource::drawingRevision() const {
    // Inks are never freed while their document lives: the address names one.
    return document_ ? reinterpret_cast<std::uintptr_t>(&document_->ink()) : 0;
}

// The address goes with the page when its index shifts: a page moved from 3 to 4 by an insertion
// keeps its identity. An index without a page gives 0.
std::uint64_t ReaderPDFDocumentPageSource::pageIdentity(int index) const {
    auto page = document_ ? document_->page(index) : nullptr;
    return reinterpret_cast<std::uintptr_t>(page.get());
}

} // namespace tomelet
