// The page tree's shape, read through qpdf: poppler counts the pages of a
// tree whose node lists an ancestor among its kids and reads the good ones,
// but every later step (the converter, the page count the backend keeps)
// meets the loop again.
#include "platform/pdf/pdf_document_impl.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <string_view>

namespace tomelet::pdf {

bool Document::pageTreeHasLoop() const {
    QPDF pdf;
    try {
        readWithQpdf(pdf, *impl_);
    } catch (const std::exception&) {
        return false;  // qpdf can't read what poppler opened: nothing to tell
    }
    try {
        (void)QPDFPageDocumentHelper(pdf).getAllPages();
    } catch (const QPDFExc& error) {
        // A node met again on the way down: a cycle, or one node listed as the
        // kid of many (a page-count bomb).
        return std::string_view(error.getMessageDetail()).find("Loop detected") != std::string_view::npos;
    } catch (const std::exception&) {
    }
    return false;
}

} // namespace tomelet::pdf
