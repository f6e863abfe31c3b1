// The figures of a book from its DoclingDocument alone: the figure blocks in
// the metadata of picture and table items, or else (documents whose
// enrichment isn't v2) the figure annotations on the items plus the
// enrichment's unmatched figures. One figure per identifier, ordered by page
// and identifier.
#pragma once

#include "agent/readmodel/agent_figure.h"

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

namespace tomelet::TomeletDoclingProjection {

inline constexpr const char* kFigureAnnotationNamespace = "tomelet.figure.v1";

// Every figure, first of each identifier, sorted by page and then by
// identifier in code-point order.
std::vector<TomeletAgentFigure> figures(const nlohmann::json& document);

// From the items' meta.tomelet__figure blocks, pictures then tables, in
// array order.
std::vector<TomeletAgentFigure> figuresFromItems(const nlohmann::json& document);

// From the items' figure annotations (pictures then tables), followed by the
// enrichment's unmatched figures.
std::vector<TomeletAgentFigure> figuresFromEnrichment(const nlohmann::json& document);

// The figures of each identifier, in list order.
std::map<std::string, std::vector<TomeletAgentFigure>> figuresById(const std::vector<TomeletAgentFigure>& figures);

} // namespace tomelet::TomeletDoclingProjection
