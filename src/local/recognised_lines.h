// The lines the page workers recognised, written for the document script so
// that it lays out the scanned pages of its conversion from them instead of
// recognising every page a second time.
//
// The file is one JSON object: {"pages": [{"page": N, "lines": [{"text",
// "box": [left, top, right, bottom] as fractions of the page measured from
// its top-left corner, "vertical", "confidence"}]}]}, lines in the page's
// reading order; boxes are held to the page and lines without a finite box
// left out. A page missing from "pages" is recognised by the script.
// A page's lines are those of its OCR page, read without their character
// boxes.
#pragma once

#include "local/local_page_analysis_worker.h"

#include <filesystem>
#include <string>
#include <vector>

namespace tomelet {

std::string recognisedLinesJSON(const std::vector<LocalPageAnalysisResult>& pages);

// Writes the file whole or not at all (a reader waiting for it never sees
// half of it), readable by its owner only. Throws the file error.
void writeRecognisedLines(const std::filesystem::path& file, const std::vector<LocalPageAnalysisResult>& pages);

} // namespace tomelet
