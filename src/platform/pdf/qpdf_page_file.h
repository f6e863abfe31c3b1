// A PDF opened with qpdf and its pages listed once, for the readers that walk
// a page's drawing instructions one page at a time.
#pragma once

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <filesystem>
#include <memory>
#include <vector>

namespace tomelet::pdf {

struct QpdfPageFile {
    QPDF pdf;
    std::vector<QPDFPageObjectHelper> pages;

    // Page `index` (from 0), or nothing past the file's pages.
    QPDFPageObjectHelper* page(int index) {
        return index >= 0 && static_cast<std::size_t>(index) < pages.size() ? &pages[static_cast<std::size_t>(index)]
                                                                             : nullptr;
    }
};

// Nothing when qpdf can't read the file. Its warnings are not printed: a
// damaged file the other readers can still draw is no news to the user.
std::unique_ptr<QpdfPageFile> openQpdfPageFile(const std::filesystem::path& file);

} // namespace tomelet::pdf
