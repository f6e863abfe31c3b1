// The page-layout analyzer of a dry-run regeneration: runs go to the wrapped
// analyzer, but the request to forget the book's cached layouts (made once
// the enriched bundle is "uploaded", which a dry run only writes to disk) is
// ignored, so the next run of the book reuses every unchanged page.
#pragma once

#include "pagelayout/docling_page_layout_analyzer.h"

#include <memory>

namespace tomelet::pagelayout {

class ResumeCacheKeepingPageLayoutAnalyzer final : public DoclingPageLayoutAnalyzing {
public:
    explicit ResumeCacheKeepingPageLayoutAnalyzer(std::shared_ptr<DoclingPageLayoutAnalyzing> base)
        : base_(std::move(base)) {}

    // The wrapped analyzer's run, or its error, unchanged.
    DoclingPageLayoutRun analyzePages(const DoclingPageLayoutRequest& request, const DoclingPageLayoutProgress& progress,
                                      std::stop_token stop = {}) override {
        return base_->analyzePages(request, progress, stop);
    }
    // Keeps the cache: does nothing.
    void discardCachedLayouts(const std::string&) override {}

private:
    const std::shared_ptr<DoclingPageLayoutAnalyzing> base_;
};

} // namespace tomelet::pagelayout
