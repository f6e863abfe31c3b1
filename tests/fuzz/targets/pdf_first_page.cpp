#include "fuzz_target.h"
#include "platform/pdf/pdf_document.h"

#include <algorithm>
#include <string>

// Opening a PDF and reading what a first look at a book reads: the page
// count, the outline, and the size, text, links and a thumbnail-sized render
// of its first pages. The work per input is bounded (a few pages, a tiny
// bitmap), so a page that claims a huge size or count can't stall the run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tomelet;
    constexpr int pagesLooked = 3;
    constexpr double thumbnailWidth = 32;
    constexpr std::int64_t thumbnailPixels = 32 * 128;
    fuzz::acceptTypedErrors([&] {
        const auto document = pdf::Document::openBytes(std::string(fuzz::bytes(data, size)));
        const int pages = document->pageCount();
        if (pages < 1) return;
        document->outline();
        for (int index = 0; index < std::min(pages, pagesLooked); ++index) {
            document->pageInfo(index);
            document->pageText(index);
            document->pageLinks(index);
            document->renderMediaBox(index, thumbnailWidth, thumbnailPixels);
        }
    });
    return 0;
}
