/*
 * Gives the editing sheets a page's displayed size and turns a rendered bitmap into a Qt image.
 */
#include "ui/editing/editing_page.h"

namespace tomelet {

std::pair<double, double> EditingPdfPage::displayedMediaSize() const {
    if (!document) return {0, 0};
    auto info = document->pageInfo(index);
    if (!info) return {0, 0};
    double width = info->mediaBox.width;
    double height = info->mediaBox.height;
    // At 90 or 270 a 600 × 800 box is reported as 800 × 600.
    if (info->rotation == 90 || info->rotation == 270) std::swap(width, height);
    return {width, height};
}

QImage imageFromBitmap(const pdf::Bitmap& bitmap) {
    const auto format = bitmap.format == pdf::BitmapFormat::gray8 ? QImage::Format_Grayscale8 : QImage::Format_RGBA8888;
    QImage view(bitmap.pixels.data(), bitmap.width, bitmap.height, static_cast<qsizetype>(bitmap.bytesPerRow), format);
    // `view` only borrows the bitmap's pixels; the deep copy lets the result outlive the bitmap.
    return view.copy();
}

} // namespace tomelet
