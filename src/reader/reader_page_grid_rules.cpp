/*
 * Works out the page grid's layout numbers and the texts shown or read out for its sections and
 * cells. The functions keep no state between calls, and only the picture proportions look into the
 * PDF document.
 */
#include "reader/reader_page_grid_rules.h"

#include "platform/core/localization.h"
#include "reader/reader_pdf_document.h"

#include <cmath>

namespace tomelet {

std::int64_t readerPageGridColumns(double width, double itemWidth) {
    // Each column but the last is followed by a gap, so one extra spacing is added to the inner
    // width and every column then costs itemWidth plus spacing. A width of 400 with 92-point items
    // gives (400 - 28 + 14) / 106, about 3.6, so 3 columns.
    const double fit = (width - 2 * kReaderPageGridPadding + kReaderPageGridSpacing) / (itemWidth + kReaderPageGridSpacing);
    if (!std::isfinite(fit) || fit < 2) return 1;
    return static_cast<std::int64_t>(fit);
}

std::string readerPageGridSectionTitle(const ReaderPageGridSection& section) {
    return section.title ? *section.title : localized("はじめ");
}

std::string readerPageGridSectionRange(const ReaderPageGridSection& section) {
    if (section.firstPage == section.lastPage) return localizedFormat("%lldページ", {section.firstPage});
    return localizedFormat("%lld〜%lldページ", {section.firstPage, section.lastPage});
}

std::string readerPageGridCellLabel(const std::string& pageText, ReaderPageGridCellState state) {
    std::string label = pageText;
    auto add = [&](std::string_view part) {
        label += ", ";
        label += localized(part);
    };
    if (state.current) add("今のページ");
    if (state.bookmarked) add("ブックマークあり");
    if (state.highlighted) add("ハイライトあり");
    return label;
}

std::string readerPageGridCellHint(ReaderPageGridCellState state) {
    return state.current ? std::string() : localized("このページへ移動します");
}

double readerPageThumbnailAspectRatio(const ReaderPDFDocument* document, std::int64_t page, std::int64_t pageCount,
                                      ReaderDisplayMode mode) {
    constexpr double fallback = 1.414;
    if (!document) return fallback;
    const auto index = readerDisplayPageIndex(page, pageCount, mode);
    if (index < 0 || index >= document->pageCount()) return fallback;
    const auto pdfPage = document->page(static_cast<int>(index));
    if (!pdfPage) return fallback;
    const auto box = pdfPage->cropBox();
    // Negated comparisons, so a NaN side takes the fallback too.
    if (!(box.width > 0) || !(box.height > 0)) return fallback;
    // A rotation of -90 becomes 270 and leaves 90, so the sides swap; 180 leaves 0 and they stay.
    const bool turned = (((pdfPage->rotation() % 360) + 360) % 180) != 0;
    return turned ? box.width / box.height : box.height / box.width;
}

} // namespace tomelet
