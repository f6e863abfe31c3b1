// Small PDFs written in the test itself, for page boxes and rotations that the
// fixture files don't have. Each page is described by its boxes and a content
// stream in PDF operators.
#pragma once

#include <cstdint>
#include <cstdio>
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

// A whole PDF file from its objects' bodies, numbered from 1 in order, with
// the cross-reference table; object 1 must be the catalog.
inline std::string pdfFromObjects(const std::vector<std::string>& objects) {
    std::string out = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    char line[32];
    for (auto offset : offsets) {
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}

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
