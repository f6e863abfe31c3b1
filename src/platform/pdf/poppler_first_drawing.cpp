// poppler keeps its colour profiles (sRGB and XYZ) in process-wide statics
// that the first drawing state it builds fills in, unlocked: two pages drawn
// or read at once on two threads before that could both fill them in and
// free each other's profile. So before the first document of the process
// opens, one empty page is drawn alone.
#include "platform/pdf/pdf_document_impl.h"
#include "platform/pdf/pdf_file_text.h"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

#include <memory>
#include <mutex>
#include <string>

namespace tomelet::pdf {

void drawFirstPageAlone() {
    static std::once_flag once;
    std::call_once(once, [] {
        static const std::string bytes = pdfFromObjects({
            "<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 8 8] >>",
        });
        std::unique_ptr<poppler::document> document(
            poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
        if (!document) return;
        std::unique_ptr<poppler::page> page(document->create_page(0));
        if (!page) return;
        poppler::page_renderer renderer;
        renderer.render_page(page.get(), 9.0, 9.0, 0, 0, 1, 1);
    });
}

} // namespace tomelet::pdf
