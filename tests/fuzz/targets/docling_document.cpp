/*
 * Parses a document, then looks up the references its reading order yields; a typed error from any
 * step ends the input quietly.
 */
#include "fuzz_target.h"
#include "local/docling_document.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tomelet;
    fuzz::acceptTypedErrors([&] {
        const auto document = DoclingDocument::parse(fuzz::bytes(data, size));
        document.itemsLabelled("text");
        for (const auto& ref : document.readingOrder()) document.item(ref);
    });
    return 0;
}
