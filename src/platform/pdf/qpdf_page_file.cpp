/*
 * Opens a PDF with qpdf and lists its pages at once; an exception at either step gives a null
 * pointer, so a returned file has both.
 */
#include "platform/pdf/qpdf_page_file.h"

#include <qpdf/QPDFPageDocumentHelper.hh>

#include <exception>

namespace tomelet::pdf {

std::unique_ptr<QpdfPageFile> openQpdfPageFile(const std::filesystem::path& file) {
    auto opened = std::make_unique<QpdfPageFile>();
    try {
        opened->pdf.setSuppressWarnings(true);
        opened->pdf.processFile(file.c_str());
        opened->pages = QPDFPageDocumentHelper(opened->pdf).getAllPages();
    } catch (const std::exception&) {
        return nullptr;
    }
    return opened;
}

} // namespace tomelet::pdf
