// The page-layout stage's page pictures, drawn from the moment a book's pages
// are read rather than when the stage begins. The conversion's layout, the
// upload of its document and the bibliographic stage run in between, and on a
// short scanned book they leave most cores idle for a second or more, while
// the stage then waited for its pictures: on bench/import's scanned novel of
// 30 pages on six cores it drew them at 1,800 pixels on every core for 0.8 s
// before its requests could go, the other stages before it having left four
// cores idle for 1.2 s. The pictures are drawn by the same renderer, of the
// same pages, as the stage draws them, so what it shows the model is the same;
// at the page images' lower priority, they take only the cores the stages in
// between leave.
#pragma once

#include "pagelayout/docling_page_layout_image_renderer.h"
#include "pagelayout/prefetched_page_layout_images.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace tomelet {

// How many pictures a core draws ahead of the page-layout stage's workers: a
// page's picture is some 300 KB, and each in flight costs its drawing's page
// bitmap besides.
inline constexpr std::size_t kPicturesDrawnAheadPerCore = 2;
// A book of this many pages or fewer has all its pictures drawn before the
// stage asks for them (50 pages hold some 15 MB of them); a longer one as
// many as the stage draws ahead of its workers.
inline constexpr std::size_t kWholeBookPicturesDrawnAhead = 50;

// How many threads draw them until the stage begins: each holds a page's
// scan and its picture's bitmap being drawn, some 25 MiB, beside the
// conversion's layout processes and the page images' encoders. With a thread
// a core the scanned novel's import held 750-876 MiB at its largest, beside
// the layout; the stage's own drawing threads start with the stage.
inline constexpr std::size_t kPictureDrawersBeforeTheStage = 2;

// How many pictures are drawn before the stage asks for any, of `pages`
// pictures on `cores` cores.
std::size_t picturesDrawnBeforeTheStage(std::size_t pages, std::size_t cores);

class PageLayoutPicturesAhead {
public:
    // Starts drawing the pictures of `pages` (page numbers from 1, in the
    // order the stage takes them) of `pdf` on kPictureDrawersBeforeTheStage
    // threads. Throws
    // TomeletError.invalidPDF as the renderer does.
    PageLayoutPicturesAhead(const std::filesystem::path& pdf, std::vector<std::int64_t> pages);

    // The pictures, for the stage to take; the pages they are of.
    pagelayout::PrefetchedPageLayoutImages& pictures() { return pictures_; }
    const std::vector<std::int64_t>& pages() const { return pictures_.order(); }

private:
    pagelayout::DoclingPageLayoutImageRenderer renderer_;
    pagelayout::PrefetchedPageLayoutImages pictures_;
};

} // namespace tomelet
