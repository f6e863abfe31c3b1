// The picture areas of each page of a DoclingDocument, which the dark theme
// leaves in their printed colours, and the page-size and box rules of the
// document that the reading order shares.
#pragma once

#include "model/normalized_rect.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace tomelet {

struct DoclingPageSize {
    double width = 0;
    double height = 0;
};

// Page number → size, from the entries of "pages" whose key is a decimal
// integer and whose size is positive.
std::map<std::int64_t, DoclingPageSize> doclingPageSizes(const nlohmann::json& document);

// A "bbox" object as fractions of a page of that size, origin at the
// bottom-left, clamped to the page; none when a coordinate isn't a number.
std::optional<NormalizedRect> doclingRect(const nlohmann::json& bbox, DoclingPageSize size);

// Page number → the boxes of the visible pictures on it, in document order;
// boxes of zero width or height are left out.
std::map<std::int64_t, std::vector<NormalizedRect>> doclingPictureRegions(const nlohmann::json& document);

} // namespace tomelet
