/*
 * Checks the records that carry a figure from detection to storage: strict decoding of stored
 * records, building upserts from figures or earlier records, attaching image references to them,
 * and the edit request body. Image references are matched to upserts by id, and the upserts decide
 * what comes out and in which order. Further tests cover sorting and hashing of figures.
 */
#include "model/figure_records.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace tomelet {
namespace {

// Holds the nine required keys and none of the optional ones, so each test adds or breaks exactly
// what it is about.
json::Json requiredRecord() {
    return json::Json::parse(R"({"id": "f1", "bookId": "b1", "pageNumber": 12, "kind": "図", "number": "3",
        "title": "構成", "caption": "図3 構成", "crop": {"x": 0.1, "y": 0.2, "width": 0.5, "height": 0.3},
        "source": "detected"})");
}

TEST(BookFigureRecordTest, NineRequiredKeysRoundTripExactly) {
    auto record = json::decode<BookFigureRecord>(requiredRecord());
    EXPECT_FALSE(record.description || record.confidence || record.imageObject || record.imageWidth || record.table ||
                 record.elementRef || record.createdAt);
    // Exact equality also proves that absent optional values are left out, not written as null.
    EXPECT_EQ(record.toJSON(), requiredRecord());
}

TEST(BookFigureRecordTest, StrictDecoding) {
    auto nullTable = requiredRecord();
    // For an optional key, null means the same as absent. A table that is present must still be
    // complete, as the first row below shows.
    nullTable["table"] = nullptr;
    EXPECT_FALSE(json::decode<BookFigureRecord>(nullTable).table);

    auto table = requiredRecord();
    table["table"] = json::Json::parse(R"({"numRows": 1, "numCols": 2, "rows": [["a", "b"]]})");
    EXPECT_EQ(json::decode<BookFigureRecord>(table).table->rows.at(0).at(1), "b");

    struct Row {
        const char* what;
        // A function instead of a key and value, because some cases remove a key or reach into a
        // nested object such as the crop.
        std::function<void(json::Json&)> change;
    };
    const Row rows[] = {
        {"table without numCols", [](json::Json& j) { j["table"] = {{"numRows", 1}, {"rows", json::Json::array()}}; }},
        {"no source", [](json::Json& j) { j.erase("source"); }},
        {"pageNumber as text", [](json::Json& j) { j["pageNumber"] = "12"; }},
        {"title as number", [](json::Json& j) { j["title"] = 3; }},
        {"crop without height", [](json::Json& j) { j["crop"].erase("height"); }},
        {"fractional imageWidth", [](json::Json& j) { j["imageWidth"] = 640.5; }},
    };
    for (const auto& row : rows) {
        auto j = requiredRecord();
        row.change(j);
        EXPECT_THROW(json::decode<BookFigureRecord>(j), json::DecodingError) << row.what;
    }
}

BookFigureUpsert upsert(const std::string& id) {
    BookFigureUpsert v;
    v.id = id;
    v.pageNumber = 1;
    v.kind = "図";
    v.source = "detected";
    return v;
}

// The hash and height are derived from the arguments so that tests can tell which reference was
// applied: "second" with width 300 gives "sha-second" and height 150.
FigureImageReference reference(const std::string& id, const std::string& object, std::int64_t width) {
    return FigureImageReference{id, object, "sha-" + object, width, width / 2};
}

TEST(FigureImageReferencesTest, LastReferenceWinsAndOrderFollowsTheUpserts) {
    // "a" has two references and the later one wins. "b" matches no upsert and adds nothing, and
    // "c" has no reference and stays unchanged.
    auto merged = applyFigureImageReferences({reference("a", "first", 100), reference("b", "b", 200),
                                              reference("a", "second", 300)},
                                             {upsert("a"), upsert("c")});
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged[0].id, "a");
    EXPECT_EQ(merged[0].imageObject, "second");
    EXPECT_EQ(merged[0].imageSha256, "sha-second");
    EXPECT_EQ(merged[0].imageWidth, 300);
    EXPECT_EQ(merged[0].imageHeight, 150);
    EXPECT_EQ(merged[1], upsert("c"));

    EXPECT_EQ(applyFigureImageReferences({}, {upsert("a"), upsert("c")}), (std::vector{upsert("a"), upsert("c")}));
    EXPECT_TRUE(applyFigureImageReferences({reference("a", "x", 1)}, {}).empty());
}

TEST(BookFigureUpsertTest, BuildersCarryTheRightFields) {
    BookFigure figure;
    figure.id = "p3-0-図-1";
    figure.pageNumber = 3;
    figure.kind = "図";
    figure.number = "1";
    figure.crop = {0.1, 0.2, 0.3, 0.4};
    figure.captionRect = NormalizedRect{0, 0, 1, 0.1};
    figure.description = "説明";
    figure.confidence = 0.8;
    figure.source = "detected";
    // The figure carries an image hash on purpose: the upsert made from it must come out without
    // any image fields.
    figure.imageSha256 = "abc";
    figure.imageBookId = "b1";
    // The source passed in replaces the figure's own "detected".
    auto made = BookFigureUpsert::fromFigure(figure, "human-image-upload");
    EXPECT_EQ(made.source, "human-image-upload");
    EXPECT_EQ(made.crop, figure.crop);
    EXPECT_EQ(made.description, "説明");
    EXPECT_EQ(made.confidence, 0.8);
    EXPECT_FALSE(made.imageObject || made.imageSha256 || made.imageWidth || made.imageHeight);

    auto withImage = made;
    withImage.imageObject = "kept";
    // Without a new reference the earlier image stays; an empty optional does not clear it.
    EXPECT_EQ(BookFigureUpsert::fromRecord(withImage, std::nullopt), withImage);
    // The reference has a different id to show that the record keeps its own and takes only the
    // image fields. The height is 64 / 2 = 32.
    auto replaced = BookFigureUpsert::fromRecord(withImage, reference("other-id", "new", 64));
    EXPECT_EQ(replaced.id, withImage.id);
    EXPECT_EQ(replaced.imageObject, "new");
    EXPECT_EQ(replaced.imageHeight, 32);
}

TEST(BookFigureEditRequestTest, WrittenFlat) {
    auto figure = upsert("a");
    BookFigureEditRequest plain{figure, std::nullopt};
    // Without an expected hash the body is exactly the figure, with no null key for the hash.
    EXPECT_EQ(plain.toJSON(), figure.toJSON());
    BookFigureEditRequest guarded{figure, "doc-sha"};
    auto body = guarded.toJSON();
    EXPECT_FALSE(body.contains("figure"));
    EXPECT_EQ(body["expectedDocumentSha256"], "doc-sha");
    // The hash sits beside the figure's own keys, so taking it out must leave the plain figure
    // again.
    body.erase("expectedDocumentSha256");
    EXPECT_EQ(body, figure.toJSON());
}

TEST(BookFigureCatalogStatusTest, InitializedRequired) {
    EXPECT_FALSE(json::decode<BookFigureCatalogStatus>(std::string_view(R"({"initialized": false})")).initialized);
    EXPECT_TRUE(json::decode<BookFigureCatalogStatus>(std::string_view(R"({"initialized": true})")).initialized);
    // A missing key is an error and is not read as false, so an incomplete answer can't pass for
    // an uninitialized catalog.
    EXPECT_THROW(json::decode<BookFigureCatalogStatus>(std::string_view("{}")), json::DecodingError);
}

TEST(BookFigureTest, FigureOrderAndHashing) {
    auto figure = [](std::int64_t page, std::string id, std::string caption) {
        BookFigure f;
        f.pageNumber = page;
        f.id = std::move(id);
        f.caption = std::move(caption);
        return f;
    };
    // Sorted by page, then by id. The two figures on page 2 with id "a" tie and must keep their
    // input order, "first" before "second".
    std::vector figures{figure(2, "b", ""), figure(1, "z", ""), figure(2, "a", "first"), figure(2, "a", "second")};
    sortIntoFigureOrder(figures);
    EXPECT_EQ(figures[0].id, "z");
    EXPECT_EQ(figures[1].caption, "first");
    EXPECT_EQ(figures[2].caption, "second");
    EXPECT_EQ(figures[3].id, "b");
    // Those two share page and id but differ in caption, and the set still keeps four entries, so
    // equality looks beyond the id.
    EXPECT_EQ(std::unordered_set<BookFigure>(figures.begin(), figures.end()).size(), 4u);
}

} // namespace
} // namespace tomelet
