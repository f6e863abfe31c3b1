#include "fuzz_target.h"
#include "model/json_codec.h"
#include "pagelayout/docling_page_layout_cache.h"
#include "scratch_file.h"

#include <fstream>

// A page-layout cache entry as a later run finds it: whatever the file holds
// is a record or a miss, never an error, and a record stored again reads
// back as itself. The entry is looked up under the key it names, so the
// mutations reach the record.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tomelet;
    using namespace tomelet::pagelayout;
    static fuzz::ScratchFile scratch("root");
    static DoclingPageLayoutCache cache(scratch.write("").parent_path() / "cache");
    const auto text = fuzz::bytes(data, size);
    DoclingPageLayoutCacheKey key{"book", 1, "a", "b", "c", "v1", "model", "high", 1600};
    fuzz::acceptTypedErrors([&] {
        const auto entry = json::parse(text);
        key = json::Reader(entry).required<DoclingPageLayoutCacheKey>("key");
    });
    const auto file = cache.fileURL(key);
    std::filesystem::create_directories(file.parent_path());
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    const auto record = cache.cachedRecord(key);
    if (record) {
        cache.store(*record, key);
        if (cache.cachedRecord(key) != record) __builtin_trap();
    }
    cache.removeBook(key.bookId);
    return 0;
}
