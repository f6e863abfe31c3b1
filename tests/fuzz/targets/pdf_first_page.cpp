#include "fuzz_target.h"
#include "platform/pdf/pdf_document.h"

#include <algorithm>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#define TOMELET_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOMELET_LEAK_CHECKED 1
#endif
#endif
#ifdef TOMELET_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// A page of text in a font the file doesn't carry, so drawing it has poppler
// ask fontconfig for a font.
constexpr char kPageInSystemFont[] =
    "%PDF-1.4\n"
    "1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
    "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
    "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 72 72]/Contents 4 0 R"
    "/Resources<</Font<</F1 5 0 R>>>>>>endobj\n"
    "4 0 obj<</Length 33>>stream\nBT /F1 12 Tf 10 30 Td (Aa) Tj ET\nendstream endobj\n"
    "5 0 obj<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>endobj\n"
    "trailer<</Root 1 0 R>>\n%%EOF\n";

// fontconfig loads its configuration on the first font lookup and keeps it
// for the process, held in a way the leak checker can't follow. The fuzzing
// run unwinds allocation stacks the fast way, which stops at the first
// uninstrumented library, so no suppression can name the function that
// allocated it: the configuration is loaded here once, before the first
// input, with the leak checker off, and every input after it is checked.
void loadFontConfigurationOnce() {
    static const bool loaded = [] {
#ifdef TOMELET_LEAK_CHECKED
        __lsan_disable();
#endif
        tomelet::fuzz::acceptTypedErrors([] {
            tomelet::pdf::Document::openBytes(std::string(kPageInSystemFont, sizeof kPageInSystemFont - 1))
                ->renderMediaBox(0, 32, 32 * 32);
        });
#ifdef TOMELET_LEAK_CHECKED
        __lsan_enable();
#endif
        return true;
    }();
    (void)loaded;
}

} // namespace

// Opening a PDF and reading what a first look at a book reads: the page
// count, the outline, and the size, text, links and a thumbnail-sized render
// of its first pages. The work per input is bounded (a few pages, a tiny
// bitmap), so a page that claims a huge size or count can't stall the run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tomelet;
    constexpr int pagesLooked = 3;
    constexpr double thumbnailWidth = 32;
    constexpr std::int64_t thumbnailPixels = 32 * 128;
    loadFontConfigurationOnce();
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
