// The Docling side of figure detection: the picture and table items of a
// DoclingDocument as page regions (box, caption, notes, whether the item may
// become a figure of its own), and how a caption-line candidate is matched
// with the region beneath it. Pure functions over the parsed document.
#pragma once

#include "model/book_figure.h"
#include "model/json_codec.h"
#include "model/normalized_rect.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tomelet::DoclingFigureCropRefiner {

// One usable table or picture item, in page units (origin bottom-left).
struct Region {
    std::string id;              // "docling-table-N" / "docling-picture-N", N its index in its array
    std::int64_t pageNumber = 0;
    std::string kind;            // "表" or "図"
    std::string number;          // index + 1: the position in the document, not a printed number
    std::string title;           // the caption, or the kind without one
    std::string caption;         // the caption texts joined by spaces
    NormalizedRect rect;
    std::optional<NormalizedRect> captionRect;
    std::optional<NormalizedRect> supplementaryTextRect;
    bool canSeedFigure = false;
};

struct PageSize {
    double width = 0;
    double height = 0;
};
using PageSizes = std::map<std::int64_t, PageSize>;
// Text items by their "self_ref"; the pointers point into the parsed document.
using TextItems = std::map<std::string, const json::Json*, std::less<>>;

// A text item of the page's running text (not a picture's or a table's
// own), whose box a crop's margins stop short of.
struct PageText {
    std::int64_t pageNumber = 0;
    NormalizedRect rect;
};

// The text items of `root` outside its pictures and tables, with their boxes.
std::vector<PageText> runningTexts(const json::Json& root, const PageSizes& pageSizes);

// The region of item `index` of the array `arrayName` ("tables" or
// "pictures"); nothing when it has no usable provenance, its page has no size,
// or its box is too small to be a figure.
std::optional<Region> region(std::size_t index, const json::Json& item, const PageSizes& pageSizes,
                             const TextItems& texts, std::string_view arrayName);

// The caption candidate matched with the best free region of its page and
// widened to it (a crop the crop review set stays as it is), `consumed` marking
// the region taken; the candidate unchanged when its page has no region at
// all; nothing when its page has regions but none fits. Neither crop's
// margins reach into another region of the page, nor into a line of its
// running `texts` (the last short line of the paragraph over a drawing).
std::optional<BookFigure> refine(const BookFigure& candidate, const std::vector<Region>& regions,
                                 std::set<std::size_t>& consumed, const std::vector<PageText>& texts = {});

// A whole-page picture around several figures: never a figure of its own.
bool isContainer(const Region& region, const std::vector<Region>& regions);

// The crop of a figure seeded from a region: its box, caption and notes with
// a small margin that stops short of the page's other `regions`.
NormalizedRect seedCrop(const Region& region, const std::vector<Region>& regions,
                        const std::vector<PageText>& texts = {});

} // namespace tomelet::DoclingFigureCropRefiner
