// The per-page inputs of page layout assembly, built once per book from its
// base DoclingDocument and its OCR pages: each page's OCR lines (with ids,
// rounded boxes, roles and splits), its Docling elements in reading order,
// and the end of the previous page. Also says which pages have text to
// assemble and which Docling headings a page holds.
//
// The document is read tolerantly: a missing key or an unexpected type drops
// only the field or element it concerns, so a damaged tree still yields what
// can be used. An immutable value: `input` may be called for different pages
// from several threads at once.
#pragma once

#include "model/ocr_page.h"
#include "model/page_character_boxes.h"
#include "model/page_layout_records.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tomelet::pagelayout {

class DoclingPageLayoutInputBuilder {
public:
    // Throws json::DecodingError when `document` is not JSON and
    // TomeletError.invalidDoclingDocument when its top level is not an
    // object. Of two OCR pages with one number the first is kept. The boxes
    // of pages set aside in `characterBoxes` (which must outlive the
    // builder) are read back for a page's input as it is made.
    DoclingPageLayoutInputBuilder(std::string_view document, const std::vector<AppleOCRPage>& ocrPages,
                                  const PageCharacterBoxes* characterBoxes = nullptr);

    // None without an OCR page for `page` or when it has no non-blank line.
    std::optional<DoclingPageLayoutInput> input(std::int64_t page) const;
    // Ascending numbers of the OCR pages with at least one non-blank line.
    std::vector<std::int64_t> pagesWithText() const;
    // Ascending numbers of the OCR pages without any.
    std::vector<std::int64_t> pagesWithoutText() const;
    // The page's "title" and "section_header" elements of the body layer with
    // a text that is not blank, in reading order.
    std::vector<DoclingPageLayoutElement> doclingHeadingElements(std::int64_t page) const;

    // Whether the page has a line whose text is not blank.
    static bool hasText(const AppleOCRPage& page);

    const std::map<std::int64_t, AppleOCRPage>& appleOCRByPage() const { return appleOCRByPage_; }
    // Each page's elements in the document's reading order.
    const std::map<std::int64_t, std::vector<DoclingPageLayoutElement>>& elementsByPage() const {
        return elementsByPage_;
    }
    // The label of each page's last element of the body layer.
    const std::map<std::int64_t, std::string>& lastBodyLabelByPage() const { return lastBodyLabelByPage_; }

private:
    std::vector<DoclingPageLayoutLine> layoutLines(const AppleOCRPage& page, const std::vector<NormalizedRect>& areas) const;

    std::map<std::int64_t, AppleOCRPage> appleOCRByPage_;
    const PageCharacterBoxes* characterBoxes_ = nullptr;
    std::map<std::int64_t, std::vector<DoclingPageLayoutElement>> elementsByPage_;
    std::map<std::int64_t, std::string> lastBodyLabelByPage_;
};

// A value rounded to 4 decimal places, halves away from zero.
double roundedTo4Places(double value);
NormalizedRect roundedTo4Places(const NormalizedRect& rect);

} // namespace tomelet::pagelayout
