#include "reader/reader_pdf_document_page_source.h"

#include "reader/page_lightness_inversion.h"

#include <algorithm>
#include <cmath>

namespace tomelet {

namespace {

PdfRect toRect(const pdf::Rect& r) { return {r.x, r.y, r.width, r.height}; }
PdfRect toRect(const ReaderPageRect& r) { return {r.x, r.y, r.width, r.height}; }

// The page's UTF-8 text split into Unicode scalars.
std::vector<std::string> scalars(const std::string& text) {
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

std::optional<pdf::Bitmap> ReaderPDFDocumentPageSource::drawPage(const ReaderPDFPage& page, const ReaderPageInk& ink,
                                                                 double scale, std::int64_t maximumPixels) {
    std::optional<pdf::Bitmap> bitmap;
    PdfRect crop = toRect(page.cropBox());
    int rotation = page.rotation();
    if (page.isBlank()) {
        double w = crop.width, h = crop.height;
        if (rotation % 180 != 0) std::swap(w, h);
        double pw = std::floor(w * scale), ph = std::floor(h * scale);
        if (!(pw >= 1) || !(ph >= 1) || pw * ph > double(maximumPixels)) return std::nullopt;
        pdf::Bitmap blank;
        blank.width = int(pw);
        blank.height = int(ph);
        blank.format = pdf::BitmapFormat::rgba8;
        blank.bytesPerRow = static_cast<std::size_t>(blank.width) * 4;
        blank.pixels.assign(blank.bytesPerRow * static_cast<std::size_t>(blank.height), 255);
        bitmap = std::move(blank);
    } else {
        bitmap = page.pdf()->renderPage(*page.sourceIndex(), scale, pdf::BitmapFormat::rgba8, maximumPixels);
    }
    if (!bitmap || !ink.invertsLightness()) return bitmap;
    // Kept regions are fractions of the media box, origin at its lower-left.
    PdfRect media = toRect(page.mediaBox());
    std::vector<PixelRegion> kept;
    for (const auto& r : ink.keptRegions(page)) {
        PdfRect onPage{media.x + r.x * media.width, media.y + r.y * media.height, r.width * media.width,
                       r.height * media.height};
        PdfRect visible = onPage.intersected(crop);
        if (visible.isEmpty()) continue;
        PdfPoint a = pageToDisplayed({visible.minX(), visible.minY()}, crop, rotation);
        PdfPoint b = pageToDisplayed({visible.maxX(), visible.maxY()}, crop, rotation);
        int x0 = int(std::floor(std::min(a.x, b.x) * scale)), y0 = int(std::floor(std::min(a.y, b.y) * scale));
        int x1 = int(std::ceil(std::max(a.x, b.x) * scale)), y1 = int(std::ceil(std::max(a.y, b.y) * scale));
        kept.push_back({x0, y0, x1 - x0, y1 - y0});
    }
    invertPageLightness(*bitmap, kept);
    return bitmap;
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
        for (std::size_t k = 0; k < line.characterBoxes.size(); ++k) {
            out.push_back({k < characters.size() ? characters[k] : std::string(), toRect(line.characterBoxes[k])});
        }
        if (!out.empty()) lines.push_back(std::move(out));
    }
    return lines;
}

std::vector<PdfAnnotationInfo> ReaderPDFDocumentPageSource::annotations(int index) const {
    auto page = document_ ? document_->page(index) : nullptr;
    if (!page) return {};
    std::vector<PdfAnnotationInfo> result;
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
    return result;
}

std::uint64_t ReaderPDFDocumentPageSource::drawingRevision() const {
    // Inks are never freed while their document lives: the address names one.
    return document_ ? reinterpret_cast<std::uintptr_t>(&document_->ink()) : 0;
}

std::uint64_t ReaderPDFDocumentPageSource::pageIdentity(int index) const {
    auto page = document_ ? document_->page(index) : nullptr;
    return reinterpret_cast<std::uintptr_t>(page.get());
}

} // namespace tomelet
