// Rebuilds a stored book's DoclingDocument around a new figure list: the
// stored base document and enrichment are downloaded, the figure images
// stored, the enrichment's "figures" replaced, only Docling's enrich step run,
// and the bundle saved on condition that the stored document is still the
// one whose manifest was read first. The PDF is never converted again.
//
// On return the backend holds the images and the rebuilt document; on a
// throw the current document is unchanged (images may already be stored).
// Every local file a call makes is gone when it returns or throws.
#pragma once

#include "local/local_docling_processor.h"
#include "model/docling_rematerialization_api.h"
#include "model/figure_records.h"
#include "model/regeneration_progress.h"
#include "platform/core/clock.h"
#include "platform/core/main_actor.h"

#include <memory>
#include <stop_token>
#include <string>
#include <vector>

namespace tomelet::pagelayout {

class DoclingFigureRematerializer {
public:
    // Null `mainActor`: the process's main actor, where progress is reported.
    DoclingFigureRematerializer(std::shared_ptr<DoclingRematerializationAPI> api,
                                std::shared_ptr<LocalDoclingProcessing> docling,
                                std::shared_ptr<Clock> clock = Clock::shared(), MainActor* mainActor = nullptr);

    // The figures as written into the enrichment: the input, same length and
    // order, with the image fields of each figure that got an uploaded image.
    // Reports its four steps on the main actor (0, 0, message), waiting for each.
    std::vector<BookFigureUpsert> rematerializeWithProgress(const std::string& bookId,
                                                            const std::vector<BookFigureUpsert>& figures,
                                                            const std::vector<FigureImageArtifact>& images,
                                                            RegenerationProgress& progress,
                                                            std::stop_token stop = {}) const;
    // The same requests in the same order, reporting nothing.
    std::vector<BookFigureUpsert> rematerialize(const std::string& bookId, const std::vector<BookFigureUpsert>& figures,
                                                const std::vector<FigureImageArtifact>& images,
                                                std::stop_token stop = {}) const;

private:
    std::vector<BookFigureUpsert> run(const std::string& bookId, const std::vector<BookFigureUpsert>& figures,
                                      const std::vector<FigureImageArtifact>& images, RegenerationProgress* progress,
                                      std::stop_token stop) const;

    std::shared_ptr<DoclingRematerializationAPI> api_;
    std::shared_ptr<LocalDoclingProcessing> docling_;
    std::shared_ptr<Clock> clock_;
    MainActor* mainActor_ = nullptr;
};

} // namespace tomelet::pagelayout
