/*
 * Averages recognised lines by character and compares the results with fixed thresholds; both
 * tests rest on the same tally, built afresh on each call.
 */
#include "local/reading_direction.h"

#include "platform/core/text.h"

namespace tomelet {
namespace {

struct Tally {
    double weighted = 0; // confidence × characters
    std::size_t characters = 0;
    std::size_t lines = 0; // lines holding characters

    // A line of 30 characters at 0.9 and one of 2 at 0.1 average 27.2 / 32 = 0.85, where a plain
    // mean of lines gives 0.5.
    void add(const OCRLine& line) {
        const std::size_t count = text::graphemeCount(text::trimmed(line.text));
        if (count == 0) return;
        weighted += line.confidence * static_cast<double>(count);
        characters += count;
        ++lines;
    }
    double confidence() const { return characters == 0 ? 0 : weighted / static_cast<double>(characters); }
};

} // namespace

double characterWeightedConfidence(const std::vector<OCRLine>& lines) {
    Tally tally;
    for (const OCRLine& line : lines) tally.add(line);
    return tally.confidence();
}

bool readAcrossColumns(const std::vector<OCRLine>& horizontalLines) {
    Tally tally;
    for (const OCRLine& line : horizontalLines)
        if (!line.isVertical()) tally.add(line);
    if (tally.characters == 0) return false;
    // Characters and lines grow together, so neither division meets zero here. Three lines with 9
    // characters in all average 3 and pass even at confidence 0.95.
    return tally.confidence() < kSureHorizontalReading ||
           static_cast<double>(tally.characters) / static_cast<double>(tally.lines) < kCharactersOfALineReadAcross;
}

bool verticalReadingHolds(const std::vector<OCRLine>& verticalLines) {
    return !verticalLines.empty() && characterWeightedConfidence(verticalLines) >= kSureVerticalReading;
}

} // namespace tomelet
