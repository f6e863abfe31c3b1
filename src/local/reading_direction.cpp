#include "local/reading_direction.h"

#include "platform/core/text.h"

namespace tomelet {

double characterWeightedConfidence(const std::vector<OCRLine>& lines) {
    double weighted = 0;
    std::size_t characters = 0;
    for (const OCRLine& line : lines) {
        const std::size_t count = text::graphemeCount(line.text);
        weighted += line.confidence * static_cast<double>(count);
        characters += count;
    }
    return characters == 0 ? 0 : weighted / static_cast<double>(characters);
}

bool readAcrossColumns(const std::vector<OCRLine>& horizontalLines) {
    std::size_t characters = 0;
    std::size_t lines = 0;
    std::vector<OCRLine> horizontal;
    for (const OCRLine& line : horizontalLines) {
        if (line.isVertical()) continue;
        const std::size_t count = text::graphemeCount(text::trimmed(line.text));
        if (count == 0) continue;
        characters += count;
        ++lines;
        horizontal.push_back(line);
    }
    if (characters == 0) return false;
    return characterWeightedConfidence(horizontal) < kSureHorizontalReading ||
           static_cast<double>(characters) / static_cast<double>(lines) < kCharactersOfALineReadAcross;
}

bool verticalReadingHolds(const std::vector<OCRLine>& verticalLines) {
    return !verticalLines.empty() && characterWeightedConfidence(verticalLines) >= kSureVerticalReading;
}

} // namespace tomelet
