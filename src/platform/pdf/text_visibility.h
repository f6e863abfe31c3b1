// How much of a page's text is drawn where no one sees it. A program that lays
// a recognised text layer under a scanned page sets it in render mode 3 (or 7):
// neither filled nor stroked. Read from the page's content streams and the
// forms they draw, through qpdf.
//
// Not thread-safe: one object is used by one thread at a time.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

namespace tomelet::pdf {

struct QpdfPageFile;

class TextVisibility {
public:
    // Nothing when qpdf can't read the file.
    static std::unique_ptr<TextVisibility> open(const std::filesystem::path& file);
    ~TextVisibility();

    // The share (0…1) of the bytes of text shown on page `index` (from 0)
    // that is drawn invisibly; 0 for a page without text, nothing when the
    // page is missing or its content can't be read.
    std::optional<double> invisibleShare(int index);

private:
    explicit TextVisibility(std::unique_ptr<QpdfPageFile> file);
    std::unique_ptr<QpdfPageFile> file_;
};

} // namespace tomelet::pdf
