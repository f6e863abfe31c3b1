// A page view's document over a poppler document as it stands: its pages,
// boxes, rotation, text lines and rendering, with no ink and no annotations.
// Printing and the view's tests use it; the reader's own document brings its
// ink, inserted page and annotations through the same interface.
#pragma once

#include "platform/pdf/pdf_document.h"
#include "reader/pdf_page_view.h"

#include <memory>

namespace tomelet {

class PdfDocumentPageSource : public PdfPageSource {
public:
    explicit PdfDocumentPageSource(std::shared_ptr<const pdf::Document> document);
    int pageCount() const override;
    std::optional<PdfRect> pageBounds(int index, PdfDisplayBox box) const override;
    int pageRotation(int index) const override;
    RenderJob renderJob(int index, double scale, std::int64_t maximumPixels) const override;
    TileJob tileJob(int index, double scale, PdfPixelRect region, std::int64_t maximumPixels) const override;
    std::vector<TextLine> textLines(int index) const override;
    std::vector<PdfAnnotationInfo> annotations(int index) const override;
    const std::shared_ptr<const pdf::Document>& pdfDocument() const { return document_; }

    // poppler's boxes are measured from the top-left of the page; page space
    // from the lower-left of the media box.
    static PdfRect toPageSpace(const pdf::Rect& rect, const pdf::PageInfo& info);
    // Words into lines: a word starts a new line when its middle lies outside
    // the running line across the reading direction, or its direction differs.
    static std::vector<TextLine> linesOfWords(const std::vector<pdf::TextWord>& words, const pdf::PageInfo& info);

private:
    // Page boxes and rotation are read from poppler once per page.
    const pdf::PageInfo* info(int index) const;

    std::shared_ptr<const pdf::Document> document_;
    mutable std::vector<std::optional<pdf::PageInfo>> infos_;
};

} // namespace tomelet
