// The reader's document as the page view reads it: its pages (the inserted
// blank page included), their annotation items, text lines and the ink they
// are drawn with: inverted lightness outside the kept picture regions.
#pragma once

#include "reader/pdf_page_view.h"
#include "reader/reader_pdf_document.h"

#include <memory>

namespace tomelet {

class ReaderPDFDocumentPageSource final : public PdfPageSource {
public:
    explicit ReaderPDFDocumentPageSource(std::shared_ptr<ReaderPDFDocument> document);
    const std::shared_ptr<ReaderPDFDocument>& readerDocument() const { return document_; }

    int pageCount() const override;
    std::optional<PdfRect> pageBounds(int index, PdfDisplayBox box) const override;
    int pageRotation(int index) const override;
    RenderJob renderJob(int index, double scale, std::int64_t maximumPixels) const override;
    TileJob tileJob(int index, double scale, PdfPixelRect region, std::int64_t maximumPixels) const override;
    std::vector<TextLine> textLines(int index) const override;
    std::vector<PdfAnnotationInfo> annotations(int index) const override;
    std::uint64_t drawingRevision() const override;
    std::uint64_t pageIdentity(int index) const override;

    // Draws one page as `ink` asks: the page's own drawing (white for a
    // blank page), then inverted outside its kept regions when the ink inverts.
    static std::optional<pdf::Bitmap> drawPage(const ReaderPDFPage& page, const ReaderPageInk& ink, double scale,
                                               std::int64_t maximumPixels);

    // Draws the pixels `region` of what drawPage draws at `scale`, the
    // region cut to the page, from `pdf` (the page's own document when null).
    static std::optional<pdf::Bitmap> drawTile(const ReaderPDFPage& page, const ReaderPageInk& ink, double scale,
                                               PdfPixelRect region, std::int64_t maximumPixels,
                                               const pdf::Document* pdf = nullptr);

private:
    std::shared_ptr<ReaderPDFDocument> document_;
};

} // namespace tomelet
