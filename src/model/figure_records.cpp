/*
 * Converts the figure records to and from JSON, hashes them, and fills upserts from figures and
 * image references. A figure becomes an upsert through BookFigureUpsert::fromFigure, which leaves
 * the image fields empty; once images are uploaded, applyFigureImageReferences matches references
 * to upserts by id and lets fromRecord copy the image fields in. Each fromJSON reads the same keys
 * as its toJSON writes, so a key renamed on one side must be renamed on the other. The functions
 * share no state, and they work on values without changing their arguments.
 */
#include "model/figure_records.h"

#include <unordered_map>

namespace tomelet {

// Code that addresses cells by numRows and numCols has to test them against rows itself: a numCols
// of 3 beside a row of two cells is taken over as it stands.
BookFigureTable BookFigureTable::fromJSON(const json::Reader& r) {
    BookFigureTable v;
    v.numRows = r.required<std::int64_t>("numRows");
    v.numCols = r.required<std::int64_t>("numCols");
    v.rows = r.required<std::vector<std::vector<std::string>>>("rows");
    return v;
}

json::Json BookFigureTable::toJSON() const {
    return json::ObjectWriter().set("numRows", numRows).set("numCols", numCols).set("rows", rows).result();
}

// Takes in every field that the defaulted operator== compares, so equal records hash alike. A new
// field joins the equality by itself but has to be added here by hand; until then, records that
// differ only in that field collide.
std::size_t BookFigureRecord::hash() const {
    return hashValues(id, bookId, pageNumber, kind, number, title, caption, crop, description, purpose, confidence,
                      provider, model, reasoningEffort, source, imageObject, imageSha256, imageWidth, imageHeight,
                      createdAt, updatedAt, elementRef, table);
}

// Plain fields are read with required and std::optional fields with optional, so the choice of
// call follows the declaration in the struct. Beyond the keys of an upsert, a record has bookId,
// createdAt, updatedAt, elementRef and table.
BookFigureRecord BookFigureRecord::fromJSON(const json::Reader& r) {
    BookFigureRecord v;
    v.id = r.required<std::string>("id");
    v.bookId = r.required<std::string>("bookId");
    v.pageNumber = r.required<std::int64_t>("pageNumber");
    v.kind = r.required<std::string>("kind");
    v.number = r.required<std::string>("number");
    v.title = r.required<std::string>("title");
    v.caption = r.required<std::string>("caption");
    v.crop = r.required<NormalizedRect>("crop");
    v.description = r.optional<std::string>("description");
    v.purpose = r.optional<std::string>("purpose");
    v.confidence = r.optional<double>("confidence");
    v.provider = r.optional<std::string>("provider");
    v.model = r.optional<std::string>("model");
    v.reasoningEffort = r.optional<std::string>("reasoningEffort");
    v.source = r.required<std::string>("source");
    v.imageObject = r.optional<std::string>("imageObject");
    v.imageSha256 = r.optional<std::string>("imageSha256");
    v.imageWidth = r.optional<std::int64_t>("imageWidth");
    v.imageHeight = r.optional<std::int64_t>("imageHeight");
    v.createdAt = r.optional<std::string>("createdAt");
    v.updatedAt = r.optional<std::string>("updatedAt");
    v.elementRef = r.optional<std::string>("elementRef");
    v.table = r.optional<BookFigureTable>("table");
    return v;
}

// Hands the std::optional fields to the writer as they are, so ObjectWriter decides how an empty
// one appears in the JSON.
json::Json BookFigureRecord::toJSON() const {
    return json::ObjectWriter()
        .set("id", id)
        .set("bookId", bookId)
        .set("pageNumber", pageNumber)
        .set("kind", kind)
        .set("number", number)
        .set("title", title)
        .set("caption", caption)
        .set("crop", crop)
        .set("description", description)
        .set("purpose", purpose)
        .set("confidence", confidence)
        .set("provider", provider)
        .set("model", model)
        .set("reasoningEffort", reasoningEffort)
        .set("source", source)
        .set("imageObject", imageObject)
        .set("imageSha256", imageSha256)
        .set("imageWidth", imageWidth)
        .set("imageHeight", imageHeight)
        .set("createdAt", createdAt)
        .set("updatedAt", updatedAt)
        .set("elementRef", elementRef)
        .set("table", table)
        .result();
}

// The image fields are required here but optional in an upsert: a reference describes an image
// that exists, while an upsert may have none yet.
FigureImageReference FigureImageReference::fromJSON(const json::Reader& r) {
    FigureImageReference v;
    v.id = r.required<std::string>("id");
    v.imageObject = r.required<std::string>("imageObject");
    v.imageSha256 = r.required<std::string>("imageSha256");
    v.imageWidth = r.required<std::int64_t>("imageWidth");
    v.imageHeight = r.required<std::int64_t>("imageHeight");
    return v;
}

json::Json FigureImageReference::toJSON() const {
    return json::ObjectWriter()
        .set("id", id)
        .set("imageObject", imageObject)
        .set("imageSha256", imageSha256)
        .set("imageWidth", imageWidth)
        .set("imageHeight", imageHeight)
        .result();
}

// Copies field by field, so a field added to both types needs a line here too. The source comes
// from the caller and not from the figure; it is taken by value so that it can be moved into the
// result.
BookFigureUpsert BookFigureUpsert::fromFigure(const BookFigure& figure, std::string source) {
    BookFigureUpsert v;
    v.id = figure.id;
    v.pageNumber = figure.pageNumber;
    v.kind = figure.kind;
    v.number = figure.number;
    v.title = figure.title;
    v.caption = figure.caption;
    v.crop = figure.crop;
    v.description = figure.description;
    v.purpose = figure.purpose;
    v.confidence = figure.confidence;
    v.provider = figure.provider;
    v.model = figure.model;
    v.reasoningEffort = figure.reasoningEffort;
    v.source = std::move(source);
    return v;
}

BookFigureUpsert BookFigureUpsert::fromRecord(const BookFigureUpsert& upsert,
                                              const std::optional<FigureImageReference>& reference) {
    BookFigureUpsert v = upsert;
    // The four image fields are replaced together, even when the upsert already had an image, so
    // that a digest or size can't stay behind from another image object.
    if (reference) {
        v.imageObject = reference->imageObject;
        v.imageSha256 = reference->imageSha256;
        v.imageWidth = reference->imageWidth;
        v.imageHeight = reference->imageHeight;
    }
    return v;
}

// Must not take in a field that operator== ignores, or equal upserts could hash differently.
std::size_t BookFigureUpsert::hash() const {
    return hashValues(id, pageNumber, kind, number, title, caption, crop, description, purpose, confidence, provider,
                      model, reasoningEffort, source, imageObject, imageSha256, imageWidth, imageHeight);
}

// No key names the book, so a parsed upsert can't tell which book it belongs to.
BookFigureUpsert BookFigureUpsert::fromJSON(const json::Reader& r) {
    BookFigureUpsert v;
    v.id = r.required<std::string>("id");
    v.pageNumber = r.required<std::int64_t>("pageNumber");
    v.kind = r.required<std::string>("kind");
    v.number = r.required<std::string>("number");
    v.title = r.required<std::string>("title");
    v.caption = r.required<std::string>("caption");
    v.crop = r.required<NormalizedRect>("crop");
    v.description = r.optional<std::string>("description");
    v.purpose = r.optional<std::string>("purpose");
    v.confidence = r.optional<double>("confidence");
    v.provider = r.optional<std::string>("provider");
    v.model = r.optional<std::string>("model");
    v.reasoningEffort = r.optional<std::string>("reasoningEffort");
    v.source = r.required<std::string>("source");
    v.imageObject = r.optional<std::string>("imageObject");
    v.imageSha256 = r.optional<std::string>("imageSha256");
    v.imageWidth = r.optional<std::int64_t>("imageWidth");
    v.imageHeight = r.optional<std::int64_t>("imageHeight");
    return v;
}

json::Json BookFigureUpsert::toJSON() const {
    return json::ObjectWriter()
        .set("id", id)
        .set("pageNumber", pageNumber)
        .set("kind", kind)
        .set("number", number)
        .set("title", title)
        .set("caption", caption)
        .set("crop", crop)
        .set("description", description)
        .set("purpose", purpose)
        .set("confidence", confidence)
        .set("provider", provider)
        .set("model", model)
        .set("reasoningEffort", reasoningEffort)
        .set("source", source)
        .set("imageObject", imageObject)
        .set("imageSha256", imageSha256)
        .set("imageWidth", imageWidth)
        .set("imageHeight", imageHeight)
        .result();
}

json::Json BookFigureEditRequest::toJSON() const {
    // The digest goes into the same object as the figure's keys, so no key of the upsert may be
    // called "expectedDocumentSha256".
    json::Json body = figure.toJSON();
    // Without a digest the key is left out altogether instead of being written as null.
    if (expectedDocumentSha256) body["expectedDocumentSha256"] = *expectedDocumentSha256;
    return body;
}

BookFigureCatalogStatus BookFigureCatalogStatus::fromJSON(const json::Reader& r) {
    return BookFigureCatalogStatus{r.required<bool>("initialized")};
}

json::Json BookFigureCatalogStatus::toJSON() const { return json::ObjectWriter().set("initialized", initialized).result(); }

// Looks references up by id while walking the upserts once, so the cost grows with the sum of the
// two lists and not with their product. For example, references for A (width 100), A (width 200)
// and C with upserts A and B give two upserts: A with width 200 and B as it was. Two upserts
// sharing an id both receive the image.
std::vector<BookFigureUpsert> applyFigureImageReferences(const std::vector<FigureImageReference>& references,
                                                         const std::vector<BookFigureUpsert>& upserts) {
    // Points into `references` instead of copying; the pointers stay valid because the map is gone
    // before the call returns.
    std::unordered_map<std::string, const FigureImageReference*> byId;
    byId.reserve(references.size());
    // Assigning through operator[] overwrites an earlier entry, which makes the last duplicate
    // win; emplace would keep the first.
    for (const auto& reference : references) byId[reference.id] = &reference;
    std::vector<BookFigureUpsert> out;
    out.reserve(upserts.size());
    for (const auto& upsert : upserts) {
        auto hit = byId.find(upsert.id);
        if (hit == byId.end()) {
            out.push_back(upsert);
        } else {
            // The reference converts to an optional that holds a value, so fromRecord takes the
            // branch that fills the image fields.
            out.push_back(BookFigureUpsert::fromRecord(upsert, *hit->second));
        }
    }
    return out;
}

} // namespace tomelet
