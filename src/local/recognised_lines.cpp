/*
 * Builds the JSON for all pages in memory, turning each line's box from a bottom-left to a
 * top-left origin, and only then hands the finished string to the file write.
 */
#include "local/recognised_lines.h"

#include "model/json_codec.h"
#include "platform/core/files.h"

#include <algorithm>
#include <cmath>

namespace tomelet {
namespace {

// NaN passes through std::clamp unchanged and would be dumped as null, so anything not finite
// becomes 0.
double fraction(double value) { return std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0; }

} // namespace

std::string recognisedLinesJSON(const std::vector<LocalPageAnalysisResult>& pages) {
    json::Json list = json::Json::array();
    for (const auto& page : pages) {
        json::Json lines = json::Json::array();
        for (const OCRLine& line : page.appleOCRPage.lines) {
            // A line without a place on the page can't be laid out.
            if (!std::isfinite(line.x) || !std::isfinite(line.y) || !std::isfinite(line.width) ||
                !std::isfinite(line.height))
                continue;
            // Our boxes are measured from the bottom-left corner.
            const double left = fraction(line.x);
            const double right = fraction(line.x + line.width);
            // A line with y 0.9 and height 0.05 gets top 0.05 and bottom 0.1.
            const double top = fraction(1 - line.y - line.height);
            const double bottom = fraction(1 - line.y);
            lines.push_back({{"text", line.text},
                             {"box", {left, top, right, bottom}},
                             {"vertical", line.isVertical()},
                             {"confidence", fraction(line.confidence)}});
        }
        // A page left without lines is still listed, with an empty array, so it doesn't count as
        // missing.
        list.push_back({{"page", page.pageNumber}, {"lines", std::move(lines)}});
    }
    // Invalid UTF-8 in a line's text becomes U+FFFD; the default handler would throw.
    return json::Json{{"pages", std::move(list)}}.dump(-1, ' ', false, json::Json::error_handler_t::replace);
}

void writeRecognisedLines(const std::filesystem::path& file, const std::vector<LocalPageAnalysisResult>& pages) {
    files::writeFileAtomically(file, recognisedLinesJSON(pages), std::filesystem::perms(0600));
}

} // namespace tomelet
