// One page of the open PDF as the editing sheets draw it, and the picture of
// its media box made off the main thread.
#pragma once

#include "platform/pdf/pdf_document.h"

#include <QImage>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tomelet {

struct EditingPdfPage {
    std::shared_ptr<pdf::Document> document;
    int index = 0; // from 0

    // The media box's size in points as the page is displayed (turned by its
    // rotation); 0 × 0 when the page is missing.
    std::pair<double, double> displayedMediaSize() const;
};

// The PDF page of a logical page number (from 1), when there is one.
using PageForLogicalPage = std::function<std::optional<EditingPdfPage>(std::int64_t)>;

// An RGBA or gray bitmap as an image that owns its pixels.
QImage imageFromBitmap(const pdf::Bitmap& bitmap);

} // namespace tomelet
