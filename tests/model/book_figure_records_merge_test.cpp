/*
 * Checks how stored figure records are laid over detected figures, first for one pair through
 * BookFigure::initFromRecord, then for whole lists through mergeStoredFigureRecords. The builders
 * give the two sides different values, so each expectation shows which side won. The list merge
 * pairs figures with records, merges the pairs, adds records that no figure took, and returns the
 * result ordered by page and then id. With its last argument true, detection is ignored and the
 * records alone make up the list.
 */
#include "model/book_figure.h"
#include "model/figure_records.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tomelet {
namespace {

// Over a detected figure, a record with this source brings its own crop and sets
// isCropReviewedByCodex. The builders use "detected", which does neither.
const std::string kReviewedSource = "docling-bbox+codex-crop-review+metadata-review+multimodal-figure-analysis";

// Title, caption and all three extra rectangles are filled in, so a merge that loses or replaces
// one of them shows up.
BookFigure detectedFigure(std::string id, std::int64_t page, std::string kind, std::string number, NormalizedRect crop) {
    BookFigure f;
    f.id = std::move(id);
    f.pageNumber = page;
    f.kind = std::move(kind);
    f.number = std::move(number);
    f.title = "detected title";
    f.caption = "detected caption";
    f.crop = crop;
    f.captionRect = NormalizedRect{0.1, 0.8, 0.5, 0.02};
    f.supplementaryTextRect = NormalizedRect{0.1, 0.1, 0.5, 0.02};
    f.doclingContentRect = NormalizedRect{0.1, 0.2, 0.6, 0.5};
    f.source = "detected";
    return f;
}

// Title and caption stay empty, so a merge falls back on the detected texts unless a test sets
// them.
BookFigureRecord storedRecord(std::string id, std::int64_t page, std::string kind, std::string number, NormalizedRect crop) {
    BookFigureRecord r;
    r.id = std::move(id);
    r.bookId = "book-1";
    r.pageNumber = page;
    r.kind = std::move(kind);
    r.number = std::move(number);
    r.crop = crop;
    r.source = "detected";
    return r;
}

TEST(BookFigureInitFromRecord, FieldsComeFromRecordOrDetectedFigureAsReviewDecides) {
    auto record = storedRecord("r1", 9, "", "", {0.2, 0.3, 0.4, 0.5});
    record.description = "desc";
    record.imageSha256 = "ab12";
    // No existing figure: the record alone, with the fall-back kind.
    auto alone = BookFigure::initFromRecord(record, std::nullopt);
    EXPECT_EQ(alone.id, "r1");
    EXPECT_EQ(alone.pageNumber, 9);
    // The record's kind is empty and there is no figure to supply one, so the fall-back applies.
    EXPECT_EQ(alone.kind, "図表");
    EXPECT_EQ(alone.title, "");
    EXPECT_EQ(alone.caption, "");
    EXPECT_EQ(alone.crop, record.crop);
    EXPECT_FALSE(alone.captionRect || alone.supplementaryTextRect || alone.doclingContentRect);
    EXPECT_FALSE(alone.isCropReviewedByCodex);
    EXPECT_EQ(alone.description, "desc");
    EXPECT_EQ(alone.imageSha256, "ab12");
    EXPECT_FALSE(alone.imageBookId) << "a digest without an image object names no stored image";

    // The digest was already set above; adding the image object is what makes the book id appear.
    record.imageObject = "figures/r1.webp";
    EXPECT_EQ(BookFigure::initFromRecord(record, std::nullopt).imageBookId, "book-1");

    // On top of a detected figure: detected id, page, crop and rectangles
    // unless the record's crop was reviewed.
    const auto figure = detectedFigure("9-4-図-1", 3, "図", "1", {0.1, 0.1, 0.8, 0.6});
    record.kind = "表";
    record.title = "stored title";
    record.number = "";
    auto merged = BookFigure::initFromRecord(record, figure);
    // The detected id and page 3 win over the record's r1 and page 9, while the record's kind and
    // title win over the detected ones. An empty caption in the record leaves the detected
    // caption, but an empty number replaces the detected "1".
    EXPECT_EQ(merged.id, "9-4-図-1");
    EXPECT_EQ(merged.pageNumber, 3);
    EXPECT_EQ(merged.kind, "表");
    EXPECT_EQ(merged.number, "") << "the record's number even when empty";
    EXPECT_EQ(merged.title, "stored title");
    EXPECT_EQ(merged.caption, "detected caption");
    EXPECT_EQ(merged.crop, figure.crop);
    EXPECT_EQ(merged.captionRect, figure.captionRect);
    EXPECT_EQ(merged.supplementaryTextRect, figure.supplementaryTextRect);
    EXPECT_EQ(merged.doclingContentRect, figure.doclingContentRect);
    EXPECT_FALSE(merged.isCropReviewedByCodex);
    EXPECT_EQ(merged.source, "detected");

    // Nothing but the source changes between the two merges, so the new crop and the flag follow
    // from it alone.
    record.source = kReviewedSource;
    merged = BookFigure::initFromRecord(record, figure);
    EXPECT_EQ(merged.crop, record.crop);
    EXPECT_TRUE(merged.isCropReviewedByCodex);
    EXPECT_EQ(merged.source, kReviewedSource);
}

TEST(MergeStoredFigureRecords, CatalogueFlagAndEmptyRecords) {
    const std::vector<BookFigure> detected{detectedFigure("b", 2, "図", "1", {0, 0, 1, 1}),
                                           detectedFigure("a", 2, "図", "2", {0, 0, 1, 1}),
                                           detectedFigure("z", 1, "表", "1", {0, 0, 1, 1})};
    // A complete catalogue without records means that the book has no figures; it must not fall
    // back on the three detected ones.
    EXPECT_TRUE(mergeStoredFigureRecords(detected, {}, true).empty());

    auto merged = mergeStoredFigureRecords(detected, {}, false);
    ASSERT_EQ(merged.size(), 3u);
    // Page 1 comes before page 2, and on page 2 the id decides: "a" precedes "b" although "b" has
    // the lower figure number.
    EXPECT_EQ(merged[0].id, "z");
    EXPECT_EQ(merged[1].id, "a");
    EXPECT_EQ(merged[2].id, "b");
    EXPECT_EQ(merged[1], detected[1]) << "a figure without a record goes through unchanged";

    // A complete catalogue ignores detection and sorts the records.
    const std::vector<BookFigureRecord> records{storedRecord("r2", 5, "図", "1", {}),
                                                storedRecord("r1", 5, "図", "2", {})};
    merged = mergeStoredFigureRecords(detected, records, true);
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged[0].id, "r1");
    EXPECT_EQ(merged[1].id, "r2");
}

// Each row merges one detected figure with id "f" and reads the match from its title: a record's
// title means that this record was taken, "detected title" that none was.
TEST(MergeStoredFigureRecords, MatchingByIdCaptionNumberAndNearestTopEdge) {
    struct Case {
        const char* name;
        BookFigure figure;
        std::vector<BookFigureRecord> records;
        std::string expectedRecordTitle; // "" = no record merged
    };
    auto titled = [](BookFigureRecord r, std::string title) {
        r.title = std::move(title);
        return r;
    };
    auto captioned = [](BookFigureRecord r, std::string caption) {
        r.caption = std::move(caption);
        return r;
    };
    const NormalizedRect crop{0.1, 0.3, 0.8, 0.4}; // top 0.7
    // The top edge is y plus height, 0.3 + 0.4 = 0.7 for the figure. In the nearest-edge row "far"
    // ends at 0.1 + 0.2 = 0.3 and "near" at 0.5 + 0.22 = 0.72, so "near" wins by 0.02 against 0.4.
    // In the tie row the edges are 0.8 and 0.6, both 0.1 away, and list order decides. The caption
    // row has different numbers, 7 and 8, so equal captions are enough for a match.
    const std::vector<Case> cases{
        {"same id wins whatever page or kind", detectedFigure("f", 3, "図", "1", crop),
         {titled(storedRecord("f", 8, "表", "9", {}), "by id")}, "by id"},
        {"number prefix either way", detectedFigure("f", 3, "図", "2-1", crop),
         {titled(storedRecord("r", 3, "図", "2", {}), "prefix")}, "prefix"},
        {"caption equal without whitespace", detectedFigure("f", 3, "図", "7", crop),
         {titled(captioned(storedRecord("r", 3, "図", "8", {}), "detected\u3000 caption"), "caption")}, "caption"},
        {"other kind never matches", detectedFigure("f", 3, "図", "1", crop),
         {titled(storedRecord("r", 3, "表", "1", {}), "kind")}, ""},
        {"other page never matches", detectedFigure("f", 3, "図", "1", crop),
         {titled(storedRecord("r", 4, "図", "1", {}), "page")}, ""},
        {"different numbers don't match", detectedFigure("f", 3, "図", "3", crop),
         {titled(storedRecord("r", 3, "図", "4", {}), "number")}, ""},
        {"empty number takes the nearest top edge", detectedFigure("f", 3, "図", "", crop),
         {titled(storedRecord("far", 3, "図", "5", {0, 0.1, 1, 0.2}), "far"),
          titled(storedRecord("near", 3, "図", "6", {0, 0.5, 1, 0.22}), "near")},
         "near"},
        {"a distance tie takes the earlier record", detectedFigure("f", 3, "図", "", crop),
         {titled(storedRecord("above", 3, "図", "5", {0, 0.7, 1, 0.1}), "above"),
          titled(storedRecord("below", 3, "図", "6", {0, 0.5, 1, 0.1}), "below")},
         "above"},
    };
    for (const auto& c : cases) {
        auto merged = mergeStoredFigureRecords({c.figure}, c.records, false);
        // The matched record is merged into the figure; the others come after.
        const auto it = std::find_if(merged.begin(), merged.end(), [&](const BookFigure& f) { return f.id == "f"; });
        // The iterator is dereferenced below, so a missing figure has to end the test here.
        ASSERT_NE(it, merged.end()) << c.name;
        EXPECT_EQ(it->title, c.expectedRecordTitle.empty() ? "detected title" : c.expectedRecordTitle) << c.name;
        // This holds even for the row matched by id, whose record says page 8.
        EXPECT_EQ(it->pageNumber, 3) << c.name << ": the detected page stays";
        // A matched record shares its entry with the figure, and the others get entries of their
        // own. With two records, one of them matched, that makes two entries; with one unmatched
        // record it is also two, the figure and the record.
        EXPECT_EQ(merged.size(), c.records.size() + (c.expectedRecordTitle.empty() ? 1 : 0)) << c.name;
    }
}

// One record may serve two figures. The first figure takes r1 because page, kind and number 1
// agree; the second has number 9 but the id r1, and still gets the same record. The orphan fits
// neither and becomes a third entry.
TEST(MergeStoredFigureRecords, RecordTakenByCaptionRuleStillMergesIntoFigureOfItsIdAndUnusedRecordsAppear) {
    const NormalizedRect crop{0.1, 0.3, 0.8, 0.4};
    auto first = detectedFigure("3-1-図-1", 3, "図", "1", crop);
    auto second = detectedFigure("r1", 3, "図", "9", crop);
    auto r1 = storedRecord("r1", 3, "図", "1", {0.2, 0.2, 0.2, 0.2});
    r1.title = "stored one";
    auto orphan = storedRecord("r0", 1, "表", "4", {0.3, 0.3, 0.3, 0.3});
    auto merged = mergeStoredFigureRecords({first, second}, {r1, orphan}, false);
    ASSERT_EQ(merged.size(), 3u);
    EXPECT_EQ(merged[0].id, "r0") << "the stored figure detection no longer finds, in figure order";
    // With no detected figure to prefer, the record's own crop is used although it wasn't
    // reviewed.
    EXPECT_EQ(merged[0].crop, orphan.crop);
    EXPECT_EQ(merged[1].id, "3-1-図-1");
    EXPECT_EQ(merged[1].title, "stored one");
    EXPECT_EQ(merged[2].id, "r1");
    EXPECT_EQ(merged[2].title, "stored one");
    // The record's number 1 has replaced the detected 9.
    EXPECT_EQ(merged[2].number, "1");
}

} // namespace
} // namespace tomelet
