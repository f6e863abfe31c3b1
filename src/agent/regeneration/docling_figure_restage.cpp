#include "agent/regeneration/docling_figure_restage.h"

#include "model/tomelet_error.h"

namespace tomelet {

DoclingFigureRestage::DoclingFigureRestage(std::shared_ptr<DoclingPageRelayoutAPI> api,
                                           std::shared_ptr<LocalDoclingProcessing> docling,
                                           std::shared_ptr<FigureDescriptionAnalyzing> analyzer, RegenerationSeams seams)
    : api_(std::move(api)), docling_(std::move(docling)), analyzer_(std::move(analyzer)), seams_(std::move(seams)) {}

std::pair<DoclingFigureRestageResult, DryRunIngestionWrites> DoclingFigureRestage::run(const DoclingFigureRestageRequest&,
                                                                                       PipelineRunLog&,
                                                                                       RegenerationProgress&,
                                                                                       std::stop_token) const {
    throw TomeletError::invalidDoclingDocument();
}

} // namespace tomelet
