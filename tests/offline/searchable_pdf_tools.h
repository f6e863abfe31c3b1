// Helpers of the searchable PDF tests: small PDFs written by hand, and the
// installed poppler and qpdf tools run on PDF bytes.
#pragma once

#include "model/ocr_page.h"
#include "platform/core/decimal_number.h"
#include "platform/core/files.h"
#include "platform/process/subprocess.h"
#include "test_support.h"
#include "tiny_pdf.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

namespace tomelet::testing {

// One page: its media box and its /Rotate.
struct PageSpec {
    double x0 = 0;
    double y0 = 0;
    double width = 0;
    double height = 0;
    int rotation = 0;
};

// A PDF (exact cross-reference offsets) whose pages each draw a gray square
// and all use one resource dictionary, shared through an indirect object.
inline std::string pagesPDF(const std::vector<PageSpec>& pages) {
    const std::size_t resources = 3 + 2 * pages.size();
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
    std::string kids;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const auto& page = pages[i];
        const std::size_t pageObject = 3 + 2 * i;
        kids += std::to_string(pageObject) + " 0 R ";
        char box[128];
        std::snprintf(box, sizeof box, "[%g %g %g %g]", page.x0, page.y0, page.x0 + page.width, page.y0 + page.height);
        char square[128];
        std::snprintf(square, sizeof square, "0.5 g %g %g 40 40 re f", page.x0 + 10, page.y0 + 10);
        const std::string content = square;
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox " + std::string(box) + " /Rotate " +
                          std::to_string(page.rotation) + " /Contents " + std::to_string(pageObject + 1) +
                          " 0 R /Resources " + std::to_string(resources) + " 0 R >>");
        objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>";
    objects.push_back("<< /ProcSet [/PDF] >>");
    return testing::pdfFromObjects(objects);
}

inline std::string onePagePDF(const PageSpec& page) { return pagesPDF({page}); }

// Runs an installed tool; its standard output, or a test failure.
inline std::string runTool(std::vector<std::string> arguments) {
    process::Options options;
    options.arguments = std::move(arguments);
    options.standardInput = process::Redirect::discard;
    auto result = process::run(options);
    EXPECT_TRUE(result.status.success()) << options.arguments[0] << ": " << result.standardError;
    return result.standardOutput;
}

// A PDF's bytes in a file of its own for the tools.
class PDFFile {
public:
    explicit PDFFile(const std::string& bytes) { files::writeFileAtomically(path(), bytes); }
    std::string path() const { return (folder_ / "document.pdf").string(); }

private:
    TemporaryDirectory folder_;
};

// A word as pdftotext -bbox gives it: points, origin at the top-left corner
// of the page as shown.
struct PDFWord {
    int page = 0;
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    std::string text;
    std::string describe() const {
        return text + " [" + std::to_string(xMin) + ", " + std::to_string(yMin) + "]-[" + std::to_string(xMax) + ", " +
               std::to_string(yMax) + "] on page " + std::to_string(page);
    }
};

inline std::vector<PDFWord> pdfWords(const std::string& bytes) {
    PDFFile file(bytes);
    const std::string html = runTool({"pdftotext", "-bbox", file.path(), "-"});
    std::vector<PDFWord> words;
    int page = 0;
    static const std::regex token(
        R"re(<page |<word xMin="([-0-9.]+)" yMin="([-0-9.]+)" xMax="([-0-9.]+)" yMax="([-0-9.]+)">([^<]*)</word>)re");
    for (std::sregex_iterator it(html.begin(), html.end(), token), end; it != end; ++it) {
        const auto& m = *it;
        if (m.str(0) == "<page ") {
            ++page;
            continue;
        }
        auto number = [&](int i) { return parseDecimalNumber(m.str(i)).value_or(0); };
        words.push_back({page, number(1), number(2), number(3), number(4), m.str(5)});
    }
    return words;
}

// Whether the word lies inside the line's box (fractions of a shown page of
// `width` × `height` points, origin bottom-left), give or take `tolerance`.
inline bool inside(const PDFWord& word, const OCRLine& line, double width, double height, double tolerance) {
    const double left = line.x * width, right = (line.x + line.width) * width;
    const double top = (1 - line.y - line.height) * height, bottom = (1 - line.y) * height;
    return word.xMin >= left - tolerance && word.xMax <= right + tolerance && word.yMin >= top - tolerance &&
           word.yMax <= bottom + tolerance;
}

} // namespace tomelet::testing
