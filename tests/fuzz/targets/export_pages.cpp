#include "agent/readmodel/export_pages.h"
#include "fuzz_target.h"

// The first line is a page selection, the rest a polished export. Both
// cuttings either fail with a typed error or give text that ends in the
// export's own bytes; the selection grammar fails only with a typed error.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tomelet;
    namespace P = TomeletDoclingProjection;
    const auto input = fuzz::bytes(data, size);
    const auto newline = input.find('\n');
    const auto selectionText = input.substr(0, newline);
    const auto text = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
    PageSelection selection = PageSet{1};
    fuzz::acceptTypedErrors([&] { selection = P::parsePages(selectionText); });
    fuzz::acceptTypedErrors([&] {
        const auto markdown = P::generatedExportPages(text, BookExportFormat::markdown, selection);
        if (selection && (markdown.empty() || markdown.back() != '\n')) __builtin_trap();
    });
    fuzz::acceptTypedErrors([&] {
        const auto html = P::generatedExportPages(text, BookExportFormat::html, selection);
        if (html.size() > text.size() + text.size() / 2 + 1) __builtin_trap();
    });
    return 0;
}
