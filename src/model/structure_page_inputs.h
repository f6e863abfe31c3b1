// What the book-structure and bibliographic analysis get of each page: its
// OCR text and, for likely pages, a JPEG of the page with a rank.
#pragma once

#include "model/json_codec.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tomelet {

struct StructureOCRPage {
    std::int64_t pageNumber = 0;
    std::string text;

    friend bool operator==(const StructureOCRPage&, const StructureOCRPage&) = default;
    static StructureOCRPage fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

// A page image offered to the analysis; it chooses among the offered images
// by `priority`, higher first. Never written as JSON.
struct StructurePageImage {
    std::int64_t pageNumber = 0;
    std::vector<std::uint8_t> jpeg;
    std::int64_t priority = 0;

    friend bool operator==(const StructurePageImage&, const StructurePageImage&) = default;
};

} // namespace tomelet
