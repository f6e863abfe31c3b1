// The colour of an OCR line's box in the structure views: by its stored
// region role, or, for a line without one, by where its centre lies.
#pragma once

#include "model/ocr_page.h"
#include "reader/reader_system_colors.h"

namespace tomelet {

// body blue, header purple, footer orange, margin green, unknown grey. A
// line without role: centre y (from the bottom) at most 0.105 orange, at
// least 0.895 purple, else centre x strictly inside 0.055…0.945 blue, else green.
ReaderSystemColor structureRoleColor(const OCRLine& line);

} // namespace tomelet
