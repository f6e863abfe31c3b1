#include "agent/readmodel/docling_projection.h"
#include "agent/readmodel/figure_projection.h"
#include "agent/readmodel/page_markdown.h"
#include "agent/readmodel/search_projection.h"
#include "agent/readmodel/section_projection.h"
#include "fuzz_target.h"

// A document that parses goes through every projection without an error:
// the readers skip what they can't use. The only failures are the typed
// ones of parsing.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tomelet;
    namespace P = TomeletDoclingProjection;
    nlohmann::json root;
    try {
        root = P::parseDocument(fuzz::bytes(data, size));
    } catch (const Error&) {
        return 0;
    }
    const auto markdown = P::pageMarkdown("book", root, std::nullopt);
    if (markdown.empty() || markdown.back() != '\n') __builtin_trap();
    P::pageMarkdown("book", root, PageSet{1, 2});
    P::figures(root);
    P::bookStructure(root, "Title", P::pageCount(root));
    P::search("book", "Title", root, "light wave", std::nullopt, "all", 10);
    P::sectionMatches(root, "light");
    // Chapter ordinals beyond the book are a typed error, never a crash.
    fuzz::acceptTypedErrors([&] { P::sectionRange(root, std::nullopt, std::nullopt, "1-3"); });
    return 0;
}
