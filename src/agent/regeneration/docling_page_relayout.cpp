#include "agent/regeneration/docling_page_relayout.h"

#include "model/tomelet_error.h"

namespace tomelet {

DoclingPageRelayout::DoclingPageRelayout(std::shared_ptr<DoclingPageRelayoutAPI> api,
                                         std::shared_ptr<LocalDoclingProcessing> docling,
                                         std::shared_ptr<pagelayout::DoclingPageLayoutAnalyzing> analyzer,
                                         RegenerationSeams seams)
    : api_(std::move(api)), docling_(std::move(docling)), analyzer_(std::move(analyzer)), seams_(std::move(seams)) {}

DoclingPageRelayoutResult DoclingPageRelayout::run(const std::string&, const std::optional<DoclingPageRelayoutDryRun>&,
                                                   RegenerationProgress&, std::stop_token) const {
    throw TomeletError::invalidDoclingDocument();
}

std::filesystem::path DoclingPageRelayout::writeDryRunOutput(const LocalDoclingBundle&, const DoclingPageLayoutRun&,
                                                             const pagelayout::DoclingPageLayoutRequest&,
                                                             const BookDocumentManifest&,
                                                             const DoclingPageRelayoutDryRun&, double) {
    throw TomeletError::invalidDoclingDocument();
}

bool DoclingPageRelayout::needsReview(std::int64_t failedPages, std::int64_t attemptedPages) {
    const std::int64_t allowance = attemptedPages >= 12 ? attemptedPages / 4 : 3;
    return failedPages > allowance;
}

} // namespace tomelet
