#include "agent/regeneration/docling_structure_rebuild.h"

#include "model/tomelet_error.h"

namespace tomelet {

DoclingStructureRebuild::DoclingStructureRebuild(std::shared_ptr<DoclingPageRelayoutAPI> api,
                                                 std::shared_ptr<LocalDoclingProcessing> docling,
                                                 std::shared_ptr<analysis::BookStructureAnalyzing> analyzer,
                                                 RegenerationSeams seams)
    : api_(std::move(api)), docling_(std::move(docling)), analyzer_(std::move(analyzer)), seams_(std::move(seams)) {}

DoclingStructureRebuildResult DoclingStructureRebuild::run(const std::string&, const std::optional<std::filesystem::path>&,
                                                           RegenerationProgress&, std::stop_token) const {
    throw TomeletError::invalidDoclingDocument();
}

std::string DoclingStructureRebuild::enrichmentReplacingStructure(std::string_view, const BookStructureDocument&,
                                                                  const std::vector<DoclingPageLayoutRecord>&,
                                                                  SystemTime) {
    throw TomeletError::invalidDoclingDocument();
}

std::filesystem::path DoclingStructureRebuild::writeDryRunOutput(const LocalDoclingBundle&, const BookStructureDocument&,
                                                                 const std::string&, const std::string&,
                                                                 const std::filesystem::path&) {
    throw TomeletError::invalidDoclingDocument();
}

} // namespace tomelet
