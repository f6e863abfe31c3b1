/*
 * Maps an OCR line to a box colour, letting a stored role win over the line's position on the
 * page.
 */
#include "reader/reader_structure_colors.h"

namespace tomelet {

ReaderSystemColor structureRoleColor(const OCRLine& line) {
    if (line.role) {
        switch (*line.role) {
        case OCRRegionRole::body: return kReaderSystemBlue;
        case OCRRegionRole::header: return kReaderSystemPurple;
        case OCRRegionRole::footer: return kReaderSystemOrange;
        case OCRRegionRole::margin: return kReaderSystemGreen;
        case OCRRegionRole::unknown: return kReaderSystemGray;
        }
    }
    // The vertical bands are tested first, so a corner line is never green: y 0 with height 0.2
    // has its centre at 0.1 and gives orange.
    const double centreX = line.x + line.width / 2;
    const double centreY = line.y + line.height / 2;
    if (centreY <= 0.105) return kReaderSystemOrange;
    if (centreY >= 0.895) return kReaderSystemPurple;
    if (centreX > 0.055 && centreX < 0.945) return kReaderSystemBlue;
    return kReaderSystemGreen;
}

} // namespace tomelet
