// One figure handed to the figure analysis: the figure, its cut-out and the
// whole page as JPEG bytes, the page's text and its place in a sequence.
#pragma once

#include "model/book_figure.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tomelet {

struct FigureAnalysisCandidate {
    BookFigure figure;
    std::vector<std::uint8_t> jpeg;         // the figure's cut-out
    std::vector<std::uint8_t> fullPageJPEG; // the page it is on
    std::string pageContext;                // the page's text
    std::optional<std::int64_t> sequencePosition;
    std::optional<std::int64_t> sequenceTotal;
    std::optional<std::string> previousLabel;
    std::optional<std::string> nextLabel;

    friend bool operator==(const FigureAnalysisCandidate&, const FigureAnalysisCandidate&) = default;
};

} // namespace tomelet
