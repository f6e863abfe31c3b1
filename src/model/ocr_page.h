// What is known about the text of one page: recognised lines (or vertical
// columns) with their boxes and per-character boxes, region roles, text
// chunks with embeddings, the page analysis and the rendered page images.
#pragma once

#include "model/json_codec.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tomelet {

// The region of the page a line belongs to. A stored `unknown` is a value of
// its own, distinct from no role. json::fromRawValue<OCRRegionRole>(text)
// builds one from its text (no value for any other text) and
// json::allCases<OCRRegionRole>() lists the cases in declaration order.
enum class OCRRegionRole { body, header, footer, margin, unknown };
enum class OCRWritingMode { horizontal, vertical };
// Which engine produced a line's geometry; pdfTextLayer is the page's own
// text layer, read rather than recognised.
enum class OCRGeometrySource { visionKitLiveText, visionRecognizedText, tesseractWord, pdfTextLayer };

// The box of one recognised character, in page fractions.
struct OCRCharacter {
    std::string text;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    friend bool operator==(const OCRCharacter&, const OCRCharacter&) = default;
    static OCRCharacter fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

// One recognised line, or one column in vertical writing. Entry i of
// `characters`, where present, is the box of the i-th user-perceived
// character of `text`; the list may be shorter and boxes may be empty.
struct OCRLine {
    std::string text;
    double confidence = 0;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    std::vector<OCRCharacter> characters;
    std::optional<OCRRegionRole> role;
    std::optional<OCRWritingMode> writingMode;
    std::optional<OCRGeometrySource> geometrySource;

    // The stored role, or one from the line's position: the bottom and top
    // 10.5 % of the page are footer and header, the outer 5.5 % at either side
    // margin, the rest body. Band edges belong to the band.
    OCRRegionRole effectiveRole() const;
    bool isVertical() const { return writingMode == OCRWritingMode::vertical; }
    // A horizontal line turned on its page (a chart's axis label, a table's
    // rotated column head): its characters run up or down the page, not
    // across it. Such a line is no heading, title or author of the book.
    bool isTurned() const;

    friend bool operator==(const OCRLine&, const OCRLine&) = default;
    static OCRLine fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

// One chunk of a page's text: the lines lineStart through lineEnd (inclusive)
// joined by line feeds, with its embedding.
struct PageChunk {
    std::string text;
    std::int64_t lineStart = 0;
    std::int64_t lineEnd = 0;
    std::vector<double> embedding;
    std::map<std::string, std::string> metadata;

    friend bool operator==(const PageChunk&, const PageChunk&) = default;
    static PageChunk fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

// The local analysis of one rendered page (sizes in pixels of that image).
struct PageAnalysis {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::string text;
    std::vector<OCRLine> lines;
    std::vector<PageChunk> chunks;
    std::string ocrEngine;
    std::string embeddingModel;
    std::int64_t embeddingDimension = 0;

    friend bool operator==(const PageAnalysis&, const PageAnalysis&) = default;
    static PageAnalysis fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

// The OCR of one page as kept with the book's enriched document (the list
// under "apple_ocr_pages").
struct AppleOCRPage {
    std::int64_t pageNumber = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::string text;
    std::vector<OCRLine> lines;
    std::vector<PageChunk> chunks;

    friend bool operator==(const AppleOCRPage&, const AppleOCRPage&) = default;
    static AppleOCRPage fromJSON(const json::Reader& r);
    json::Json toJSON() const;
};

// One encoded WebP page image of an import, waiting to be uploaded.
struct PageImageArtifact {
    std::int64_t pageNumber = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::filesystem::path fileURL;

    friend bool operator==(const PageImageArtifact&, const PageImageArtifact&) = default;
};

namespace json {
template <>
struct EnumRaw<OCRRegionRole> {
    static constexpr std::array values{std::pair{OCRRegionRole::body, "body"}, std::pair{OCRRegionRole::header, "header"},
                                       std::pair{OCRRegionRole::footer, "footer"}, std::pair{OCRRegionRole::margin, "margin"},
                                       std::pair{OCRRegionRole::unknown, "unknown"}};
};
template <>
struct EnumRaw<OCRWritingMode> {
    static constexpr std::array values{std::pair{OCRWritingMode::horizontal, "horizontal"},
                                       std::pair{OCRWritingMode::vertical, "vertical"}};
};
template <>
struct EnumRaw<OCRGeometrySource> {
    static constexpr std::array values{std::pair{OCRGeometrySource::visionKitLiveText, "visionkit_live_text"},
                                       std::pair{OCRGeometrySource::visionRecognizedText, "vision_recognized_text"},
                                       std::pair{OCRGeometrySource::tesseractWord, "tesseract_word"},
                                       std::pair{OCRGeometrySource::pdfTextLayer, "pdf_text_layer"}};
};
} // namespace json

} // namespace tomelet
