// BookFigureDetector::detectFigures: caption-line candidates against the
// pictures and tables of a DoclingDocument.
#include "figures/detect/book_figure_detector.h"
#include "figures/detect/docling_figure_crop_refiner.h"

#include <algorithm>
#include <charconv>

namespace tomelet::BookFigureDetector {
namespace {

using json::Json;
using namespace DoclingFigureCropRefiner;

double area(const NormalizedRect& r) { return r.width * r.height; }

double intersectionArea(const NormalizedRect& a, const NormalizedRect& b) {
    const double w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
    const double h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    return w > 0 && h > 0 ? w * h : 0;
}

// The whole name must be a number: "12" gives 12, while "12a" stops before the end and gives
// nothing, as does a value too large for the type.
std::optional<std::int64_t> pageNumberOf(const std::string& name) {
    std::int64_t value = 0;
    const auto* end = name.data() + name.size();
    auto [ptr, ec] = std::from_chars(name.data(), end, value);
    if (ec != std::errc() || ptr != end || name.empty()) return std::nullopt;
    return value;
}

// A page with an unusable name or size is simply left out. Its items then yield neither regions
// nor running texts, so caption candidates on it pass through refine unchanged.
PageSizes pageSizesOf(const Json& pages) {
    PageSizes sizes;
    for (const auto& [name, page] : pages.items()) {
        const auto number = pageNumberOf(name);
        if (!number || !page.is_object()) continue;
        auto size = page.find("size");
        if (size == page.end() || !size->is_object()) continue;
        auto width = size->find("width");
        auto height = size->find("height");
        if (width == size->end() || height == size->end() || !width->is_number() || !height->is_number()) continue;
        const double w = width->get<double>();
        const double h = height->get<double>();
        if (w > 0 && h > 0) sizes[*number] = {w, h};
    }
    return sizes;
}

// The map points into `root`, which must outlive it unmodified. If two items share a "self_ref",
// the later one wins.
TextItems textItemsOf(const Json& root) {
    TextItems texts;
    auto list = root.find("texts");
    if (list == root.end() || !list->is_array()) return texts;
    for (const Json& item : *list) {
        if (!item.is_object()) continue;
        auto ref = item.find("self_ref");
        if (ref == item.end() || !ref->is_string()) continue;
        texts[ref->get<std::string>()] = &item;
    }
    return texts;
}

void appendRegions(const Json& root, std::string_view arrayName, const PageSizes& sizes, const TextItems& texts,
                   std::vector<Region>& regions) {
    auto list = root.find(arrayName);
    if (list == root.end() || !list->is_array()) return;
    for (std::size_t index = 0; index < list->size(); ++index) {
        // The index is the item's place in its own array, so skipped items leave gaps in the ids:
        // with items 0 and 2 usable, the ids end in 0 and 2.
        if (auto r = region(index, (*list)[index], sizes, texts, arrayName)) regions.push_back(std::move(*r));
    }
}

} // namespace

std::vector<BookFigure> detectFigures(const std::vector<BookFigure>& captionCandidates, std::string_view doclingJSON) {
    return detectFiguresInDocument(captionCandidates, json::parse(doclingJSON));
}

// Works in two passes over one list of regions: caption candidates claim theirs first, then the
// regions left over may become figures. The order matters, since the second pass must know what
// was claimed and which crops already exist.
std::vector<BookFigure> detectFiguresInDocument(const std::vector<BookFigure>& captionCandidates, const Json& root) {
    if (!root.is_object()) return captionCandidates;
    auto pages = root.find("pages");
    if (pages == root.end() || !pages->is_object()) return captionCandidates;

    const PageSizes sizes = pageSizesOf(*pages);
    const TextItems texts = textItemsOf(root);
    std::vector<Region> regions;
    // Tables go in before pictures, so they win ties in refine and are the first to seed. From
    // here on the list must not change, as `consumed` holds positions in it.
    appendRegions(root, "tables", sizes, texts, regions);
    appendRegions(root, "pictures", sizes, texts, regions);

    const std::vector<PageText> running = runningTexts(root, sizes);

    std::vector<BookFigure> result;
    std::set<std::size_t> consumed;
    for (const auto& candidate : captionCandidates) {
        // Candidates choose in the order given, and each region goes to the first that claims it.
        // An empty answer drops the candidate.
        if (auto refined = refine(candidate, regions, consumed, running)) result.push_back(std::move(*refined));
    }

    for (std::size_t position = 0; position < regions.size(); ++position) {
        const Region& r = regions[position];
        if (consumed.contains(position) || !r.canSeedFigure || isContainer(r, regions)) continue;
        // `result` grows during this loop, so seeded figures are tested as well as captioned ones:
        // a picture lying over a table that has just seeded a figure adds no second one.
        const bool covered = std::any_of(result.begin(), result.end(), [&](const BookFigure& figure) {
            // Boxes are in units of their own page, so overlap means nothing across pages.
            if (figure.pageNumber != r.pageNumber) return false;
            const double smaller = std::min(area(figure.crop), area(r.rect));
            // The share is taken of the smaller box: a region of area 0.06 against a crop of 0.20
            // is covered once 0.0372 of it overlaps.
            return smaller > 0 && intersectionArea(figure.crop, r.rect) >= 0.62 * smaller;
        });
        if (covered) continue;
        BookFigure seeded;
        seeded.id = r.id;
        seeded.pageNumber = r.pageNumber;
        seeded.kind = r.kind;
        // Empty unless the region's caption opened with a label and number.
        seeded.number = r.number;
        seeded.title = r.title;
        seeded.caption = r.caption;
        seeded.crop = seedCrop(r, regions, running);
        seeded.captionRect = r.captionRect;
        seeded.supplementaryTextRect = r.supplementaryTextRect;
        seeded.doclingContentRect = r.rect;
        seeded.source = "detected";
        result.push_back(std::move(seeded));
    }
    // Seeded figures were appended after the captioned ones, whatever their page, so the list has
    // to be sorted.
    sortIntoFigureOrder(result);
    return result;
}

} // namespace tomelet::BookFigureDetector
