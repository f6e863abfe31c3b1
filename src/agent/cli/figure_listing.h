// The figures the `figures` command lists and the `deliver` command looks
// up: stored figure records and detected candidates turned into read-model
// figures, the page and text filter, and the rule that picks the figure
// whose image is delivered.
#pragma once

#include "agent/readmodel/agent_figure.h"
#include "agent/readmodel/page_selection.h"
#include "model/book_figure.h"
#include "model/figure_records.h"

#include <optional>
#include <string>
#include <vector>

namespace tomelet::TomeletAgentCLI {

// Field by field, in the same order; an empty `number` is left out.
std::vector<TomeletAgentFigure> figuresFromRecords(const std::vector<BookFigureRecord>& records);
// Field by field, in the same order, without number, elementRef and table.
std::vector<TomeletAgentFigure> figuresFromDetected(const std::vector<BookFigure>& candidates);
// The figures on the selected pages whose searchable text contains the query
// (case folded in the user's locale), in their order. No query keeps all.
std::vector<TomeletAgentFigure> filterFigures(const std::vector<TomeletAgentFigure>& figures,
                                              const PageSelection& pages, const std::optional<std::string>& query);

// The figure whose image `deliver` hands out: the document's figure of that
// id, replaced by the backend's record of that id when the document's has
// no image digest and the backend's list (nothing when it couldn't be
// fetched) holds one.
struct FigureCandidate {
    std::string id{};
    std::optional<std::string> imageSha256{};
    friend bool operator==(const FigureCandidate&, const FigureCandidate&) = default;
};
// The document's figure of that id, when it has an image digest; then the
// backend's list is not needed.
std::optional<FigureCandidate> documentFigureWithImage(const std::vector<TomeletAgentFigure>& documentFigures,
                                                       const std::string& figureId);
// Throws figureNotFound when neither source knows the figure, and
// localArtifactMissing("Figure image") when the chosen one has no digest
// that can name an image file (64 hexadecimal characters in any case).
FigureCandidate deliveredFigure(const std::vector<TomeletAgentFigure>& documentFigures,
                                const std::optional<std::vector<BookFigureRecord>>& backendRecords,
                                const std::string& figureId);

} // namespace tomelet::TomeletAgentCLI
