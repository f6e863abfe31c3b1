#include "fuzz_target.h"
#include "embeddings/docling_local_search_index.h"
#include "model/json_codec.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <typeinfo>

// The reader's search index read straight from a processed document's bytes
// (its recognised pages cut out and read in parts beside the rest) must be
// the index of the document parsed whole: the same items, or the same kind
// of failure.
namespace {

std::string itemsOf(const tomelet::DoclingLocalSearchIndex& index) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& item : index.items()) {
        nlohmann::json rects = nlohmann::json::array();
        if (item.characterRects)
            for (const auto& r : *item.characterRects) rects.push_back({r.x, r.y, r.width, r.height});
        out.push_back({item.ordinal, item.reference, item.text, item.pageNumber,
                       nlohmann::json{item.rect.x, item.rect.y, item.rect.width, item.rect.height},
                       static_cast<int>(item.role), item.heading ? nlohmann::json(*item.heading) : nlohmann::json(),
                       item.characterRects ? rects : nlohmann::json(),
                       item.verticalPageAspect ? nlohmann::json(*item.verticalPageAspect) : nlohmann::json(),
                       item.hasExactCharacterGeometry});
    }
    for (const auto& entry : index.semanticEntries())
        out.push_back({entry.text, entry.heading ? nlohmann::json(*entry.heading) : nlohmann::json(),
                       entry.itemIndices, entry.vector.size()});
    return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The items, or the name of the exception's type.
template <typename F>
std::pair<std::optional<std::string>, std::string> outcome(F&& build) {
    try {
        return {itemsOf(build()), {}};
    } catch (const std::exception& e) {
        return {std::nullopt, typeid(e).name()};
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tomelet;
    const auto bytes = fuzz::bytes(data, size);
    const auto fromBytes = outcome([&] { return DoclingLocalSearchIndex(bytes); });
    const auto fromTree = outcome([&] {
        return DoclingLocalSearchIndex(DoclingLocalSearchIndex::ParsedDocument{json::parse(bytes)});
    });
    if (fromBytes != fromTree) __builtin_trap();
    return 0;
}
