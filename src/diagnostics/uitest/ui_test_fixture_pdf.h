// A small, fully known two-page PDF of Japanese text that an end-to-end run
// of the window app imports in place of a user's book.
#pragma once

#include <filesystem>
#include <string_view>

namespace tomelet {

// Writes "UITest-<runID>.pdf" in `folder` (the temporary folder by default):
// two US Letter pages (612 x 792 points) whose lines are drawn as real,
// extractable text in Noto Sans CJK JP at 24 points; the run identifier
// stands on the first page. Throws TomeletError::invalidPDF when the file
// can't be written, and for a run identifier that isn't a plain file-name part
// (empty, "." or "..", or holding "/" or a NUL byte).
std::filesystem::path makeUITestFixturePDF(std::string_view runID);
std::filesystem::path makeUITestFixturePDF(std::string_view runID, const std::filesystem::path& folder);

} // namespace tomelet
