#include "fuzz_target.h"
#include "local/docling_enrichment_documents.h"

#include <nlohmann/json.hpp>

// A stored enrichment document as the re-run tools read it back from the
// cache or the backend: its recorded conversion, and the rewrites with new
// figures and new page layouts. A rewrite is an enrichment document again,
// one the next rewrite reads.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tomelet;
    const auto stored = fuzz::bytes(data, size);
    fuzz::acceptTypedErrors([&] { doclingCanonicalConversion(stored); });
    fuzz::acceptTypedErrors([&] {
        const auto rebuilt = rebuildDoclingEnrichment(stored, {}, SystemTime{});
        if (!nlohmann::json::accept(rebuilt)) __builtin_trap();
        rebuildDoclingEnrichment(rebuilt, {}, SystemTime{});
    });
    fuzz::acceptTypedErrors([&] {
        rebuildDoclingEnrichmentReplacingPageLayouts(stored, DoclingPageLayoutRun{}, SystemTime{}, "1");
    });
    return 0;
}
