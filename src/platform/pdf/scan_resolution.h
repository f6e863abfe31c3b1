// The resolution of a scanned page: the pixels per inch of the image that
// covers it, read through qpdf from the page's content streams (the image's
// size against the box it is drawn in), no image decoded. A page drawn at
// another resolution than its scan's is a resampled copy: enlarged, it
// carries no more detail, and the text recognition engine, told the drawn
// resolution, takes its letters for larger than they are.
//
// Not thread-safe: one object is used by one thread at a time.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

namespace tomelet::pdf {

struct QpdfPageFile;

// An image drawn over at least this share of the crop box is the page's
// scan. A scanner's page is one image the size of the page; ocrmypdf and
// scanning programs keep it whole (some trim a margin or skew it a little,
// which the image's corners still mostly cover), while a born-digital page's
// photograph or screenshot stays well inside its margins.
inline constexpr double kScanCoverage = 0.85;

class ScanResolution {
public:
    // Nothing when qpdf can't read the file.
    static std::unique_ptr<ScanResolution> open(const std::filesystem::path& file);
    ~ScanResolution();

    // The pixels per inch of the finest image covering kScanCoverage of the
    // crop box of page `index` (from 0), along the image's coarser side (a
    // page layered as a coarse colour background under a fine mask of its
    // type is read at its type's resolution); nothing for a page no image
    // covers (born-digital), a missing page or one whose content can't be
    // read.
    std::optional<double> pixelsPerInch(int index);

private:
    explicit ScanResolution(std::unique_ptr<QpdfPageFile> file);
    std::unique_ptr<QpdfPageFile> file_;
};

} // namespace tomelet::pdf
