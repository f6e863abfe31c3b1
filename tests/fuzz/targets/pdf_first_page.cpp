#include "fuzz_target.h"
#include "platform/pdf/pdf_document.h"

#include <string>

// Opening a PDF and reading page 1's size and text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tomelet;
    fuzz::acceptTypedErrors([&] {
        const auto document = pdf::Document::openBytes(std::string(fuzz::bytes(data, size)));
        if (document->pageCount() < 1) return;
        document->pageInfo(0);
        document->pageText(0);
    });
    return 0;
}
