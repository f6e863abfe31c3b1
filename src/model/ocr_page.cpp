/*
 * Converts the OCR page records to and from JSON and derives two facts about a line from its
 * geometry. PageAnalysis and AppleOCRPage both hold OCRLine and PageChunk lists, and a line holds
 * its OCRCharacter boxes, so a change to one of the inner formats affects both page formats.
 * isTurned and effectiveRole compute their answers on each call and store nothing in the line.
 */
#include "model/ocr_page.h"

#include <cmath>

namespace tomelet {

OCRCharacter OCRCharacter::fromJSON(const json::Reader& r) {
    OCRCharacter v;
    v.text = r.required<std::string>("text");
    v.x = r.required<double>("x");
    v.y = r.required<double>("y");
    v.width = r.required<double>("width");
    v.height = r.required<double>("height");
    return v;
}

json::Json OCRCharacter::toJSON() const {
    return json::ObjectWriter()
        .set("text", text)
        .set("x", x)
        .set("y", y)
        .set("width", width)
        .set("height", height)
        .result();
}

// Tells whether a line not marked vertical nevertheless runs up or down the page, by comparing the
// centres of its first and last characters. Centres at (0.5, 0.9) and (0.5, 0.3) are 0 apart in x
// and 0.6 in y, so the line is turned. Direction does not matter, and equal distances count as not
// turned.
bool OCRLine::isTurned() const {
    if (isVertical() || characters.size() < 2) return false;
    const auto& first = characters.front();
    const auto& last = characters.back();
    // A box without area gives no usable position, so a line that begins or ends with one is
    // reported as not turned.
    auto placed = [](const OCRCharacter& c) { return c.width > 0 && c.height > 0; };
    if (!placed(first) || !placed(last)) return false;
    const double across = std::abs((last.x + last.width / 2) - (first.x + first.width / 2));
    const double along = std::abs((last.y + last.height / 2) - (first.y + first.height / 2));
    return along > across;
}

// A stored role wins; otherwise the line's centre decides. With y 0.08 and height 0.04 the centre
// is 0.10, which makes a footer. Small y is the bottom of the page.
OCRRegionRole OCRLine::effectiveRole() const {
    if (role) return *role;
    const double verticalCentre = y + height * 0.5;
    // The vertical bands are tested before the side margins, so a line in a page corner becomes a
    // footer or header, not a margin.
    if (verticalCentre <= 0.105) return OCRRegionRole::footer;
    if (verticalCentre >= 0.895) return OCRRegionRole::header;
    const double horizontalCentre = x + width * 0.5;
    // With x 0.94 and width 0.03 the centre is 0.955, inside the right margin band.
    if (horizontalCentre >= 0.945 || horizontalCentre <= 0.055) return OCRRegionRole::margin;
    return OCRRegionRole::body;
}

OCRLine OCRLine::fromJSON(const json::Reader& r) {
    OCRLine v;
    v.text = r.required<std::string>("text");
    v.confidence = r.required<double>("confidence");
    v.x = r.required<double>("x");
    v.y = r.required<double>("y");
    v.width = r.required<double>("width");
    v.height = r.required<double>("height");
    v.characters = r.required<std::vector<OCRCharacter>>("characters");
    // Left empty when absent, which is what makes effectiveRole fall back to the position.
    v.role = r.optional<OCRRegionRole>("role");
    v.writingMode = r.optional<OCRWritingMode>("writingMode");
    v.geometrySource = r.optional<OCRGeometrySource>("geometrySource");
    return v;
}

json::Json OCRLine::toJSON() const {
    return json::ObjectWriter()
        .set("text", text)
        .set("confidence", confidence)
        .set("x", x)
        .set("y", y)
        .set("width", width)
        .set("height", height)
        .set("characters", characters)
        .set("role", role)
        .set("writingMode", writingMode)
        .set("geometrySource", geometrySource)
        .result();
}

PageChunk PageChunk::fromJSON(const json::Reader& r) {
    PageChunk v;
    v.text = r.required<std::string>("text");
    v.lineStart = r.required<std::int64_t>("lineStart");
    v.lineEnd = r.required<std::int64_t>("lineEnd");
    v.embedding = r.required<std::vector<double>>("embedding");
    v.metadata = r.required<std::map<std::string, std::string>>("metadata");
    return v;
}

json::Json PageChunk::toJSON() const {
    return json::ObjectWriter()
        .set("text", text)
        .set("lineStart", lineStart)
        .set("lineEnd", lineEnd)
        .set("embedding", embedding)
        .set("metadata", metadata)
        .result();
}

PageAnalysis PageAnalysis::fromJSON(const json::Reader& r) {
    PageAnalysis v;
    v.width = r.required<std::int64_t>("width");
    v.height = r.required<std::int64_t>("height");
    v.text = r.required<std::string>("text");
    v.lines = r.required<std::vector<OCRLine>>("lines");
    v.chunks = r.required<std::vector<PageChunk>>("chunks");
    v.ocrEngine = r.required<std::string>("ocrEngine");
    v.embeddingModel = r.required<std::string>("embeddingModel");
    // Read as a value of its own, not derived from the length of the chunks' embeddings.
    v.embeddingDimension = r.required<std::int64_t>("embeddingDimension");
    return v;
}

json::Json PageAnalysis::toJSON() const {
    return json::ObjectWriter()
        .set("width", width)
        .set("height", height)
        .set("text", text)
        .set("lines", lines)
        .set("chunks", chunks)
        .set("ocrEngine", ocrEngine)
        .set("embeddingModel", embeddingModel)
        .set("embeddingDimension", embeddingDimension)
        .result();
}

// Unlike PageAnalysis, this record carries its page number and names neither an OCR engine nor an
// embedding model.
AppleOCRPage AppleOCRPage::fromJSON(const json::Reader& r) {
    AppleOCRPage v;
    v.pageNumber = r.required<std::int64_t>("pageNumber");
    v.width = r.required<std::int64_t>("width");
    v.height = r.required<std::int64_t>("height");
    v.text = r.required<std::string>("text");
    v.lines = r.required<std::vector<OCRLine>>("lines");
    v.chunks = r.required<std::vector<PageChunk>>("chunks");
    return v;
}

json::Json AppleOCRPage::toJSON() const {
    return json::ObjectWriter()
        .set("pageNumber", pageNumber)
        .set("width", width)
        .set("height", height)
        .set("text", text)
        .set("lines", lines)
        .set("chunks", chunks)
        .result();
}

} // namespace tomelet
