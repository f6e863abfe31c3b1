/*
 * Merges the figures found by detection with a book's stored records and puts the result in page
 * order. mergeStoredFigureRecords picks a record for a detected figure, by id first and by
 * likeness and nearness after that; initFromRecord then decides field by field which side wins.
 * Records left over are added on their own. Both ways out of the merge sort last, since the loops
 * append in input order.
 */
#include "model/book_figure.h"

#include "model/figure_records.h"
#include "platform/core/text.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace tomelet {

namespace {

// Goes through UTF-32 so that ICU judges whole code points; a byte-wise test would miss the
// ideographic space U+3000, which takes three bytes in UTF-8. "図 1" becomes "図1".
std::string withoutWhitespace(std::string_view text) {
    std::u32string kept;
    for (char32_t c : text::toUTF32(text)) {
        if (!u_isUWhiteSpace(static_cast<UChar32>(c))) kept.push_back(c);
    }
    return text::fromUTF32(kept);
}

// The crop review writes this into the provenance of every crop it set or
// confirmed; such a crop is kept over a fresh detection.
bool isReviewed(const BookFigureRecord& record) {
    return record.source.find("codex-crop-review") != std::string::npos;
}

// Measured with y growing upwards: y 0.5 and height 0.25 give a top edge of 0.75.
double topEdge(const NormalizedRect& r) { return r.y + r.height; }

// The caption-or-number rule of a record without the figure's id. An empty
// number is the start of every number.
bool isCandidate(const BookFigureRecord& record, const BookFigure& figure) {
    if (record.pageNumber != figure.pageNumber || record.kind != figure.kind) return false;
    const auto recordCaption = withoutWhitespace(record.caption);
    // Two empty captions must not count as agreement, hence the emptiness check first.
    if (!recordCaption.empty() && recordCaption == withoutWhitespace(figure.caption)) return true;
    const auto recordNumber = withoutWhitespace(record.number);
    const auto figureNumber = withoutWhitespace(figure.number);
    // Runs both ways, so "3" agrees with "3.1" whichever side holds the longer text, while "3.1"
    // and "3.2" don't agree. Several records can pass, so the caller has to choose among them.
    return figureNumber.starts_with(recordNumber) || recordNumber.starts_with(figureNumber);
}

} // namespace

std::size_t BookFigure::hash() const {
    return hashValues(id, pageNumber, kind, number, title, caption, crop, captionRect, supplementaryTextRect,
                      doclingContentRect, isCropReviewedByCodex, description, purpose, confidence, provider, model,
                      reasoningEffort, source, imageBookId, imageSha256);
}

BookFigure BookFigure::replacingCrop(const NormalizedRect& newCrop,
                                     const std::optional<NormalizedRect>& newDoclingContentRect,
                                     std::optional<bool> reviewed) const {
    BookFigure copy = *this;
    copy.crop = newCrop;
    // An empty argument means keep, so this method can't clear the content rectangle.
    if (newDoclingContentRect) copy.doclingContentRect = newDoclingContentRect;
    if (reviewed) copy.isCropReviewedByCodex = *reviewed;
    return copy;
}

BookFigure BookFigure::initFromRecord(const BookFigureRecord& record, const std::optional<BookFigure>& existing) {
    const bool reviewed = isReviewed(record);
    BookFigure figure;
    // The detected figure keeps its own id and page even when the record was matched by caption or
    // number and carries another id; the merge therefore tracks used records by the record's id.
    figure.id = existing ? existing->id : record.id;
    figure.pageNumber = existing ? existing->pageNumber : record.pageNumber;
    // Falls from the record's kind to the detected one and then to the generic "図表", so kind is
    // never left empty.
    figure.kind = !record.kind.empty() ? record.kind : existing && !existing->kind.empty() ? existing->kind : "図表";
    figure.number = record.number;
    figure.title = !record.title.empty() ? record.title : existing ? existing->title : std::string();
    figure.caption = !record.caption.empty() ? record.caption : existing ? existing->caption : std::string();
    // An unreviewed record leaves the detected crop in place, a reviewed one replaces it, and
    // without a detected figure the record's crop is the only one there is.
    figure.crop = reviewed || !existing ? record.crop : existing->crop;
    if (existing) {
        figure.captionRect = existing->captionRect;
        figure.supplementaryTextRect = existing->supplementaryTextRect;
        figure.doclingContentRect = existing->doclingContentRect;
    }
    figure.isCropReviewedByCodex = reviewed;
    figure.description = record.description;
    figure.purpose = record.purpose;
    figure.confidence = record.confidence;
    figure.provider = record.provider;
    figure.model = record.model;
    figure.reasoningEffort = record.reasoningEffort;
    figure.source = record.source;
    // Without an image object imageBookId stays empty, although imageSha256 is still copied.
    if (record.imageObject) figure.imageBookId = record.bookId;
    figure.imageSha256 = record.imageSha256;
    return figure;
}

std::vector<BookFigure> mergeStoredFigureRecords(const std::vector<BookFigure>& detected,
                                                 const std::vector<BookFigureRecord>& records,
                                                 bool isCompleteCatalogue) {
    std::vector<BookFigure> result;
    // A complete catalogue makes detection irrelevant: detected isn't read at all, and with no
    // records the result is empty.
    if (isCompleteCatalogue) {
        for (const auto& record : records) result.push_back(BookFigure::initFromRecord(record, std::nullopt));
        sortIntoFigureOrder(result);
        return result;
    }
    // Ids are unique within a book; should two records share one, the first
    // is the one an id match takes.
    std::map<std::string, const BookFigureRecord*> byId;
    // emplace leaves an existing key alone, which gives the first record its precedence. The
    // pointers stay valid because records isn't changed while the map lives.
    for (const auto& record : records) byId.emplace(record.id, &record);
    std::set<std::string> used;
    for (const auto& figure : detected) {
        const BookFigureRecord* chosen = nullptr;
        // An id match skips the page, kind, caption and number checks.
        if (auto it = byId.find(figure.id); it != byId.end()) {
            chosen = it->second;
        } else {
            double bestDistance = 0;
            for (const auto& record : records) {
                if (used.contains(record.id) || !isCandidate(record, figure)) continue;
                const double distance = std::abs(topEdge(record.crop) - topEdge(figure.crop));
                // The first candidate is taken whatever its distance, so the initial 0 is never
                // compared. The strict < keeps the earlier record on a tie: distances 0.10, 0.04
                // and 0.04 choose the second.
                if (!chosen || distance < bestDistance) {
                    chosen = &record;
                    bestDistance = distance;
                }
            }
        }
        if (!chosen) {
            result.push_back(figure);
            continue;
        }
        used.insert(chosen->id);
        result.push_back(BookFigure::initFromRecord(*chosen, figure));
    }
    // Has to follow the loop over detected, because used is complete only then.
    for (const auto& record : records) {
        if (!used.contains(record.id)) result.push_back(BookFigure::initFromRecord(record, std::nullopt));
    }
    sortIntoFigureOrder(result);
    return result;
}

// Ids compare as text, so "f10" comes before "f2" on the same page.
bool precedesInFigureOrder(const BookFigure& a, const BookFigure& b) {
    if (a.pageNumber != b.pageNumber) return a.pageNumber < b.pageNumber;
    return a.id < b.id;
}

void sortIntoFigureOrder(std::vector<BookFigure>& figures) {
    std::stable_sort(figures.begin(), figures.end(), precedesInFigureOrder);
}

} // namespace tomelet
