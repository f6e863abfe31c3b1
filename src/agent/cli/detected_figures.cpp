#include "agent/cli/detected_figures.h"

#include "agent/cli/figure_listing.h"
#include "agent/readmodel/document_read_index.h"
#include "figures/detect/book_figure_detector.h"
#include "platform/core/bounded_json.h"

#include <nlohmann/json.hpp>

namespace tomelet::TomeletAgentCLI {

namespace {

// Another layout of the bytes is another name: an older one never matches.
constexpr std::string_view kDetectedFiguresLayout = "detected-figures.1";

std::optional<std::vector<TomeletAgentFigure>> decodedFigures(std::string_view bytes) {
    try {
        const auto tree = parseBoundedJSON(bytes);
        if (!tree.is_array()) return std::nullopt;
        std::vector<TomeletAgentFigure> out;
        out.reserve(tree.size());
        for (const auto& entry : tree) out.push_back(TomeletAgentFigure::fromJSON(json::Reader(entry)));
        return out;
    } catch (const std::exception&) {
        return std::nullopt;  // damaged: detected again
    }
}

} // namespace

std::vector<TomeletAgentFigure> detectedDocumentFigures(const TomeletAgentBook& book) {
    if (auto bytes = readDerivedIndex(book, kDetectedFiguresIndexFileName, kDetectedFiguresLayout)) {
        if (auto figures = decodedFigures(*bytes)) return std::move(*figures);
    }
    // Detection reads the text items too: the document as it stands.
    auto figures = figuresFromDetected(
        BookFigureDetector::detectFiguresInDocument({}, keptUntilExit(readDocument(book, TextItems::whole))));
    try {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& figure : figures) out.push_back(figure.toJSON());
        writeDerivedIndex(book, kDetectedFiguresIndexFileName, kDetectedFiguresLayout, out.dump());
    } catch (const std::exception&) {
        // Text JSON can't hold: detected again next time.
    }
    return figures;
}

} // namespace tomelet::TomeletAgentCLI
