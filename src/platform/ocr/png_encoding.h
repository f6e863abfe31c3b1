// PNG files of gray page images, for programs that read images from disk.
#pragma once

#include "platform/ocr/text_recognizer.h"

#include <string>

namespace tomelet::ocr {

// The PNG bytes of the image (with `resolution` pixels per inch recorded);
// empty when the image is empty or encoding fails.
std::string encodePNG(const GrayImageView& image, int resolution = 300);

} // namespace tomelet::ocr
