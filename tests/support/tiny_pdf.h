// Small PDFs written in the test itself, for page boxes and rotations that the
// fixture files don't have. Each page is described by its boxes and a content
// stream in PDF operators.
#pragma once

#include "platform/pdf/pdf_file_text.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tomelet::testing {

struct TinyPdfPage {
    std::string mediaBox = "0 0 595 842";
    std::optional<std::string> cropBox;
    int rotate = 0;
    // e.g. "0 0 0 rg 100 50 100 50 re f"
    std::string content;
};

using pdf::pdfFromObjects;

inline std::string tinyPdf(const std::vector<TinyPdfPage>& pages) {
    std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>", ""};
    std::string kids;
    for (const auto& page : pages) {
        const std::size_t pageNumber = objects.size() + 1;
        std::string dict = "<< /Type /Page /Parent 2 0 R /MediaBox [" + page.mediaBox + "]";
        if (page.cropBox) dict += " /CropBox [" + *page.cropBox + "]";
        if (page.rotate != 0) dict += " /Rotate " + std::to_string(page.rotate);
        dict += " /Contents " + std::to_string(pageNumber + 1) + " 0 R >>";
        objects.push_back(dict);
        const std::string stream = page.content + "\n";
        objects.push_back("<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "endstream");
        kids += (kids.empty() ? "" : " ") + std::to_string(pageNumber) + " 0 R";
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>";
    return pdfFromObjects(objects);
}

// The pixel size a baseline or progressive JPEG declares in its frame header;
// {0, 0} when none is found.
inline std::pair<int, int> jpegSize(const std::vector<std::uint8_t>& jpeg) {
    for (std::size_t i = 2; i + 8 < jpeg.size();) {
        if (jpeg[i] != 0xFF) return {0, 0};
        const std::uint8_t marker = jpeg[i + 1];
        const std::size_t length = (std::size_t(jpeg[i + 2]) << 8) | jpeg[i + 3];
        if (marker >= 0xC0 && marker <= 0xC2) {
            const int height = (jpeg[i + 5] << 8) | jpeg[i + 6];
            const int width = (jpeg[i + 7] << 8) | jpeg[i + 8];
            return {width, height};
        }
        i += 2 + length;
    }
    return {0, 0};
}

} // namespace tomelet::testing
