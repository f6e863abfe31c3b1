/*
 * Answers a page view's questions from a shared PDF document, converting its top-left based boxes
 * to page space on the way. Boxes and rotation come through info(), which checks the index and
 * caches per page, so the methods built on it return an empty result or 0 for a page that can't be
 * read. Rendering is handed out as jobs that carry what they need. Text goes from words to lines
 * in linesOfWords, and links go through pdfLinkAnnotations.
 */
#include "reader/pdf_document_page_source.h"

#include "platform/pdf/page_text_layers.h"
#include "reader/pdf_page_links.h"

#include <algorithm>

namespace tomelet {

PdfDocumentPageSource::PdfDocumentPageSource(std::shared_ptr<const pdf::Document> document)
    : document_(std::move(document)) {}

int PdfDocumentPageSource::pageCount() const { return document_ ? document_->pageCount() : 0; }

PdfRect PdfDocumentPageSource::toPageSpace(const pdf::Rect& rect, const pdf::PageInfo& info) {
    double height = info.mediaBox.height;
    // The rectangle's lower edge becomes its y: on an 800 high media box at the origin, a box at y
    // 100 with height 50 ends up at 800 - 100 - 50 = 650.
    return {rect.x - info.mediaBox.x, height - (rect.y - info.mediaBox.y) - rect.height, rect.width, rect.height};
}

const pdf::PageInfo* PdfDocumentPageSource::info(int index) const {
    if (!document_ || index < 0 || index >= document_->pageCount()) return nullptr;
    // Sized once for the whole document and not resized afterwards, so pointers returned earlier
    // stay valid; annotations() relies on this when it looks up target pages while holding its own
    // page's info.
    if (infos_.empty()) infos_.resize(static_cast<std::size_t>(document_->pageCount()));
    auto& slot = infos_[static_cast<std::size_t>(index)];
    // A page whose info comes back empty leaves the slot empty and is asked for again next time.
    if (!slot) slot = document_->pageInfo(index);
    return slot ? &*slot : nullptr;
}

std::optional<PdfRect> PdfDocumentPageSource::pageBounds(int index, PdfDisplayBox box) const {
    auto* i = info(index);
    if (!i) return std::nullopt;
    return toPageSpace(box == PdfDisplayBox::mediaBox ? i->mediaBox : i->cropBox, *i);
}

int PdfDocumentPageSource::pageRotation(int index) const {
    auto* i = info(index);
    return i ? i->rotation : 0;
}

PdfPageSource::RenderJob PdfDocumentPageSource::renderJob(int index, double scale, std::int64_t maximumPixels) const {
    // The job holds its own share of the document and doesn't refer to this object, so it may run
    // after the page source is gone.
    return [document = document_, index, scale, maximumPixels]() -> std::optional<pdf::Bitmap> {
        if (!document) return std::nullopt;
        return document->renderPage(index, scale, pdf::BitmapFormat::rgba8, maximumPixels);
    };
}

PdfPageSource::TileJob PdfDocumentPageSource::tileJob(int index, double scale, PdfPixelRect region,
                                                      std::int64_t maximumPixels) const {
    return [document = document_, index, scale, region,
            maximumPixels](const pdf::Document* ownCopy) -> std::optional<pdf::Bitmap> {
        // A caller may pass its own document to draw from; otherwise the shared one, kept alive by
        // the capture, is used.
        const pdf::Document* drawn = ownCopy ? ownCopy : document.get();
        if (!drawn) return std::nullopt;
        return drawn->renderRegion(index, scale, region.x, region.y, region.width, region.height,
                                   pdf::BitmapFormat::rgba8, maximumPixels);
    };
}

std::vector<PdfPageSource::TextLine> PdfDocumentPageSource::linesOfWords(const std::vector<pdf::TextWord>& words,
                                                                          const pdf::PageInfo& info) {
    std::vector<TextLine> lines;
    double low = 0, high = 0; // the running line's extent across the reading direction
    bool vertical = false;
    for (const auto& word : words) {
        // Character boxes are measured from the crop box.
        auto place = [&](const pdf::Rect& r) {
            pdf::Rect onPage{r.x + info.cropBox.x, r.y + info.cropBox.y, r.width, r.height};
            return toPageSpace(onPage, info);
        };
        PdfRect box = place(word.box);
        double middle = word.vertical ? box.x + box.width / 2 : box.y + box.height / 2;
        // The extent is that of the line's first word and isn't widened by later ones. With a
        // first word from y 100 to 112, a word with its middle at 106 joins the line and one at
        // 113 starts a new one.
        bool fresh = lines.empty() || word.vertical != vertical || middle < low || middle > high;
        if (fresh) {
            lines.emplace_back();
            vertical = word.vertical;
            low = word.vertical ? box.minX() : box.minY();
            high = word.vertical ? box.maxX() : box.maxY();
        }
        // One entry per character: its text is the word's scalar at that place.
        std::size_t offset = 0;
        for (std::size_t k = 0; k < word.characterBoxes.size(); ++k) {
            std::size_t length = 1;
            if (offset < word.text.size()) {
                unsigned char lead = static_cast<unsigned char>(word.text[offset]);
                // The lead byte of a UTF-8 sequence tells its length: "é" starts with 0xC3, so two
                // bytes are taken and the next box begins after them.
                length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
            }
            // Boxes left over once the text has run out get an empty string, which also keeps
            // substr within range.
            std::string text = offset < word.text.size() ? word.text.substr(offset, length) : std::string();
            offset += length;
            lines.back().push_back({std::move(text), place(word.characterBoxes[k])});
        }
        // A word without character boxes stays whole, as one entry with the word's own box.
        if (word.characterBoxes.empty()) lines.back().push_back({word.text, box});
        // The space has no width and sits at the word's right edge, so it separates words in the
        // text without covering any page area.
        if (word.spaceAfter) lines.back().push_back({" ", {box.maxX(), box.minY(), 0, box.height}});
    }
    // Drop trailing spaces from each line.
    for (auto& line : lines) {
        while (!line.empty() && line.back().text == " ") line.pop_back();
    }
    // A line that held nothing but spaces is empty by now and is removed.
    std::erase_if(lines, [](const TextLine& l) { return l.empty(); });
    return lines;
}

std::vector<PdfPageSource::TextLine> PdfDocumentPageSource::textLines(int index) const {
    // A non-null info also proves that document_ is set, so it can be used below without another
    // check.
    auto* i = info(index);
    if (!i) return {};
    return linesOfWords(pdf::preferDrawnText(document_->pageText(index)), *i);
}

std::vector<PdfAnnotationInfo> PdfDocumentPageSource::annotations(int index) const {
    auto* i = info(index);
    if (!i) return {};
    // Page space measures from each page's media box.
    return pdfLinkAnnotations(document_->pageLinks(index), {i->mediaBox.x, i->mediaBox.y}, [this](int target) {
        // A link to a page that can't be read is measured from (0, 0) rather than dropped.
        auto* t = info(target);
        return t ? PdfPoint{t->mediaBox.x, t->mediaBox.y} : PdfPoint{0, 0};
    });
}

} // namespace tomelet
