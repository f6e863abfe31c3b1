// A large scanned book made up the way an import stores it, for the reader
// benchmarks: pages of 40 recognised lines (a running header without a role,
// 38 body lines of mixed Japanese text, the page number), every character
// with its box, and the processed DoclingDocument an import writes for them:
// the page sizes, a text item per line and a picture per page in the
// document itself, and in its enrichment the structure, the figures, the
// OCR pages with their lines and character boxes and the page layouts that
// assemble the lines into blocks.
#pragma once

#include "model/book_structure_document.h"
#include "model/figure_records.h"
#include "model/json_codec.h"
#include "model/ocr_page.h"
#include "model/page_layout_records.h"
#include "platform/core/text.h"

#include "reader_bench_support.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace tomelet::bench {

constexpr int kImportedBodyLines = 38;  // plus the running header and the page number: 40 a page

// Body text with the mix scanned Japanese books have, about 24 characters a line.
inline std::vector<std::string> importedBodyLines(std::mt19937& random) {
    static const std::vector<std::string> pieces = {
        "日本", "語", "の", "文章", "を", "読む", "。", "、", "カタカナ", "ひらがな", "ＡＢＣ", "abc", "川",
        "2026", "年", "第３章", "「", "」", "研究", "が", "山", "海辺", "町", "暮らし", "ページ", "図", "表"};
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::vector<std::string> lines;
    for (int l = 0; l < kImportedBodyLines; ++l) {
        std::string line;
        while (text::graphemes(line).size() < 24) line += pieces[pick(random)];
        lines.push_back(line);
    }
    return lines;
}

// Rounded as a recogniser's boxes come.
inline double importedRounded(double value) { return std::round(value * 10000) / 10000; }

// A role-less line with one box per character across its width.
inline OCRLine importedLine(const std::string& text, double x, double y, double width, double height) {
    OCRLine out;
    out.text = text;
    out.confidence = 0.98;
    out.x = importedRounded(x);
    out.y = importedRounded(y);
    out.width = importedRounded(width);
    out.height = importedRounded(height);
    out.writingMode = OCRWritingMode::horizontal;
    const auto characters = text::graphemes(text);
    const double step = width / static_cast<double>(characters.size());
    for (std::size_t c = 0; c < characters.size(); ++c) {
        out.characters.push_back({std::string(characters[c]), importedRounded(x + step * static_cast<double>(c)),
                                  out.y, importedRounded(step), out.height});
    }
    return out;
}

// The recognised lines of `pageCount` pages, the same for the same count.
inline std::vector<std::vector<OCRLine>> importedPageLines(int pageCount) {
    std::mt19937 random(7);
    std::vector<std::vector<OCRLine>> pages;
    for (int p = 1; p <= pageCount; ++p) {
        std::vector<OCRLine> lines;
        // At the top without a role: a header by its position.
        lines.push_back(importedLine("第" + std::to_string((p - 1) / 20 + 1) + "章　海辺の町の暮らし", 0.3, 0.93, 0.4, 0.02));
        const auto body = importedBodyLines(random);
        for (std::size_t l = 0; l < body.size(); ++l)
            lines.push_back(importedLine(body[l], 0.1, 0.86 - 0.019 * static_cast<double>(l), 0.8, 0.015));
        lines.push_back(importedLine(std::to_string(p), 0.48, 0.04, 0.04, 0.015));
        pages.push_back(std::move(lines));
    }
    return pages;
}

// The processed document of those pages (A4, 595 × 842 points), as the
// import writes it.
inline std::string importedBookDocument(const std::vector<std::vector<OCRLine>>& pageLines, const std::string& title) {
    constexpr double kWidth = 595.0, kHeight = 842.0;
    const auto pageCount = static_cast<std::int64_t>(pageLines.size());
    DoclingTextItems items;
    nlohmann::json pages = nlohmann::json::object(), pictures = nlohmann::json::array();
    std::vector<AppleOCRPage> ocrPages;
    std::vector<DoclingPageLayoutRecord> layouts;
    std::vector<BookFigureUpsert> figures;
    for (std::int64_t p = 1; p <= pageCount; ++p) {
        const auto& lines = pageLines[static_cast<std::size_t>(p - 1)];
        pages[std::to_string(p)] = {{"page_no", p}, {"size", {{"width", kWidth}, {"height", kHeight}}}};

        AppleOCRPage ocr;
        ocr.pageNumber = p;
        ocr.width = static_cast<std::int64_t>(kWidth);
        ocr.height = static_cast<std::int64_t>(kHeight);
        DoclingPageLayoutRecord layout;
        layout.page = p;
        layout.model = "bench";
        layout.provider = "bench";
        layout.reasoningEffort = "high";
        DoclingPageLayoutBlock paragraph;
        paragraph.id = "p" + std::to_string(p) + "-b1";
        paragraph.label = "paragraph";
        paragraph.lines.emplace();
        for (std::size_t l = 0; l < lines.size(); ++l) {
            const auto& line = lines[l];
            const bool header = l == 0, footer = l + 1 == lines.size();
            items.add(static_cast<int>(p), header ? "page_header" : footer ? "page_footer" : "text", line.text,
                      doclingBox(line.x * kWidth, (line.y + line.height) * kHeight, (line.x + line.width) * kWidth,
                                 line.y * kHeight));
            if (!header && !footer) paragraph.lines->push_back("L" + std::to_string(l));
            ocr.text += line.text + "\n";
            ocr.lines.push_back(line);
        }
        layout.blocks.push_back(std::move(paragraph));
        ocrPages.push_back(std::move(ocr));
        layouts.push_back(std::move(layout));

        pictures.push_back({{"self_ref", "#/pictures/" + std::to_string(pictures.size())},
                            {"content_layer", "body"},
                            {"label", "picture"},
                            {"prov", nlohmann::json::array({{{"page_no", p}, {"bbox", doclingBox(100, 700, 300, 500)}}})}});
        BookFigureUpsert figure;
        figure.id = "figure-" + std::to_string(p);
        figure.pageNumber = p;
        figure.kind = "figure";
        figure.number = std::to_string(p);
        figure.title = "図" + std::to_string(p);
        figure.caption = "図" + std::to_string(p) + "　海辺の町";
        figure.crop = {100 / kWidth, 500 / kHeight, 200 / kWidth, 200 / kHeight};
        figure.source = "docling";
        figures.push_back(std::move(figure));
    }
    BookStructureDocument structure;
    structure.schemaVersion = BookStructureDocument::kSchemaVersion;
    structure.title = title;
    structure.language = "ja";
    structure.pageCount = pageCount;

    nlohmann::json enrichment{{"schema_version", 1},
                              {"structure", json::encode(structure)},
                              {"figures", json::encode(figures)},
                              {"apple_ocr_pages", json::encode(ocrPages)},
                              {"page_layouts", json::encode(layouts)},
                              {"page_layout_failures", nlohmann::json::array()}};
    const nlohmann::json root{
        {"schema_name", "DoclingDocument"},
        {"version", "1.7.0"},
        {"name", title},
        {"body",
         {{"self_ref", "#/body"},
          {"children", items.children},
          {"content_layer", "body"},
          {"label", "unspecified"},
          {"meta", {{"tomelet__enrichment", std::move(enrichment)}}}}},
        {"groups", nlohmann::json::array()},
        {"texts", items.texts},
        {"pictures", pictures},
        {"tables", nlohmann::json::array()},
        {"pages", std::move(pages)}};
    return root.dump();
}

} // namespace tomelet::bench
