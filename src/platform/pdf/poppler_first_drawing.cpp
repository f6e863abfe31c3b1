// poppler keeps its colour profiles (sRGB and XYZ) in process-wide statics
// that the first drawing state it builds fills in, unlocked: two pages drawn
// or read at once on two threads before that could both fill them in and
// free each other's profile. So before the first document of the process
// opens, one empty page is drawn alone.
#include "platform/pdf/pdf_document_impl.h"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tomelet::pdf {
namespace {

// A one-page PDF with a valid cross-reference table, so poppler has nothing
// to repair or report.
std::string emptyPagePDF() {
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 8 8] >>",
    };
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t table = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (auto offset : offsets) {
        char line[24];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(table) + "\n%%EOF\n";
    return pdf;
}

} // namespace

void drawFirstPageAlone() {
    static std::once_flag once;
    std::call_once(once, [] {
        static const std::string bytes = emptyPagePDF();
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
