/*
 * Starts drawing page pictures early, with the number drawn ahead set by the book's length and the
 * core count.
 */
#include "ingest/page_layout_pictures_ahead.h"

#include "ingest/page_image_upload.h"
#include "local/local_processing_profile.h"

#include <algorithm>

namespace tomelet {

// On six cores, 50 pages give 50 pictures ahead but 51 give 12; no pages still give 1.
std::size_t picturesDrawnBeforeTheStage(std::size_t pages, std::size_t cores) {
    if (pages <= kWholeBookPicturesDrawnAhead) return std::max<std::size_t>(pages, 1);
    return kPicturesDrawnAheadPerCore * std::max<std::size_t>(cores, 1);
}

namespace {

std::size_t cores() { return static_cast<std::size_t>(std::max<std::int64_t>(activeProcessorCount(), 1)); }

} // namespace

// pictures_ is built from renderer_, so renderer_ must stay declared before it.
PageLayoutPicturesAhead::PageLayoutPicturesAhead(const std::filesystem::path& pdf, std::vector<std::int64_t> pages)
    : renderer_(pdf, pagelayout::DoclingPageLayoutImageRenderer::configuredLongEdge()),
      pictures_(renderer_, pages, kPictureDrawersBeforeTheStage, picturesDrawnBeforeTheStage(pages.size(), cores()),
                [] { lowerThisThreadsPriority(kPageImagePriorityStep); }) {}

} // namespace tomelet
