// BookFigure: the working form of one figure or table of a book as the
// figure pipeline finds, crops and describes it, and the figure order.
#pragma once

#include "model/normalized_rect.h"
#include "model/record_hash.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tomelet {

struct BookFigureRecord;

struct BookFigure {
    std::string id;
    std::int64_t pageNumber = 0; // 1-based
    std::string kind;            // "図", "表" or "図表"; stored records may carry other text
    std::string number;          // printed number without whitespace; may be empty
    std::string title;
    std::string caption;
    NormalizedRect crop;
    std::optional<NormalizedRect> captionRect;
    std::optional<NormalizedRect> supplementaryTextRect;
    std::optional<NormalizedRect> doclingContentRect;
    // The crop was set or confirmed by the language-model crop review;
    // automatic refinement leaves such a crop alone.
    bool isCropReviewedByCodex = false;
    std::optional<std::string> description;
    std::optional<std::string> purpose;
    std::optional<double> confidence;
    std::optional<std::string> provider;
    std::optional<std::string> model;
    std::optional<std::string> reasoningEffort;
    std::string source; // "detected" for every detected figure
    std::optional<std::string> imageBookId;
    std::optional<std::string> imageSha256;

    // A copy with `newCrop`; a given Docling content rectangle or review flag
    // replaces the figure's own, which stays otherwise.
    BookFigure replacingCrop(const NormalizedRect& newCrop,
                             const std::optional<NormalizedRect>& newDoclingContentRect = std::nullopt,
                             std::optional<bool> reviewed = std::nullopt) const;

    // A figure built from a stored record, on top of the detected figure the
    // record belongs to when one is given: a record whose crop the crop review
    // set keeps its crop, otherwise the detected crop and rectangles win while
    // the stored texts, description, provenance and image digest survive.
    static BookFigure initFromRecord(const BookFigureRecord& record, const std::optional<BookFigure>& existing);

    friend bool operator==(const BookFigure&, const BookFigure&) = default;
    std::size_t hash() const;
};

// The figure order: ascending page, then ascending id (byte order of UTF-8,
// which is code-point order).
bool precedesInFigureOrder(const BookFigure& a, const BookFigure& b);
// Sorts stably into the figure order.
void sortIntoFigureOrder(std::vector<BookFigure>& figures);

// What the reader shows of a book's figures: with `isCompleteCatalogue` the
// stored records alone; otherwise every detected figure merged with its stored
// record (same id, else the nearest unused record of its page and kind whose
// caption or number agrees), then the stored records detection no longer
// finds. The result is in the figure order.
std::vector<BookFigure> mergeStoredFigureRecords(const std::vector<BookFigure>& detected,
                                                 const std::vector<BookFigureRecord>& records,
                                                 bool isCompleteCatalogue);

} // namespace tomelet

template <>
struct std::hash<tomelet::BookFigure> {
    std::size_t operator()(const tomelet::BookFigure& f) const noexcept { return f.hash(); }
};
