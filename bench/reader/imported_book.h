// A large scanned book made up the way an import stores it, for the reader
// and command-line benchmarks, shaped after a real import's stored document
// (a 300 dpi scan of a typeset A4 guide): pages of 44 recognised lines (a
// running header, a page number, and body lines of about 36 characters of
// mixed Japanese text), every character with its box at the recogniser's
// full precision; sections opening every ten pages, a chapter every fifty;
// and the processed DoclingDocument an import writes for them: the page
// sizes, a paragraph item per two body lines and a heading item per section
// (about 21 items a page), a section group per section holding its items,
// and in its enrichment the structure, the recognised pages with their
// lines, character boxes and a chunk with its embedding, the page layouts
// that assemble the lines into blocks, the semantic chunks and the source
// layers: about 230 KB a page.
#pragma once

#include "model/book_structure_document.h"
#include "model/json_codec.h"
#include "model/ocr_page.h"
#include "model/page_layout_records.h"
#include "platform/core/text.h"

#include "reader_bench_support.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace tomelet::bench {

constexpr int kImportedBodyLines = 42;  // plus the running header and the page number: 44 a page
constexpr int kImportedLineCharacters = 36;
constexpr int kImportedSectionPages = 10;  // a section opens every ten pages
constexpr int kImportedChapterPages = 50;  // and a chapter every fifty
constexpr double kImportedPageWidth = 595.0, kImportedPageHeight = 842.0;  // A4, points
constexpr std::int64_t kImportedScanWidth = 2480, kImportedScanHeight = 3508;  // A4 at 300 dpi
constexpr std::size_t kImportedEmbeddingDimensions = 256;

// The heading of the section page `page` opens, if it opens one: a chapter
// (level 1) every fifty pages, a section (level 2) every ten between.
struct ImportedHeading {
    int level = 1;
    std::string title;
};
inline std::optional<ImportedHeading> importedHeading(int page) {
    if ((page - 1) % kImportedSectionPages != 0) return std::nullopt;
    const int chapter = (page - 1) / kImportedChapterPages + 1;
    const int section = ((page - 1) % kImportedChapterPages) / kImportedSectionPages;
    if (section == 0) return ImportedHeading{1, "第" + std::to_string(chapter) + "章　海辺の町の暮らし"};
    return ImportedHeading{2, std::to_string(chapter) + "." + std::to_string(section) + "　町の研究と文章"};
}

// Body text with the mix scanned Japanese books have.
inline std::string importedBodyLine(std::mt19937& random) {
    static const std::vector<std::string> pieces = {
        "日本", "語", "の", "文章", "を", "読む", "。", "、", "カタカナ", "ひらがな", "ＡＢＣ", "abc", "川",
        "2026", "年", "第３章", "「", "」", "研究", "が", "山", "海辺", "町", "暮らし", "ページ", "図", "表"};
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::string line;
    while (text::graphemes(line).size() < static_cast<std::size_t>(kImportedLineCharacters)) line += pieces[pick(random)];
    return line;
}

// A line with one box per character across its width, each a little off
// the even spacing, at the recogniser's full precision.
inline OCRLine importedLine(const std::string& text, double x, double y, double width, double height,
                           OCRRegionRole role, std::mt19937& random) {
    std::uniform_real_distribution<double> jitter(-0.0004, 0.0004), confidence(0.82, 0.99), narrow(0.78, 1.0);
    OCRLine out;
    out.text = text;
    out.confidence = confidence(random);
    out.x = x + jitter(random);
    out.y = y + jitter(random);
    out.width = width;
    out.height = height + jitter(random);
    out.role = role;
    out.writingMode = OCRWritingMode::horizontal;
    out.geometrySource = OCRGeometrySource::visionRecognizedText;
    const auto characters = text::graphemes(text);
    const double step = width / static_cast<double>(characters.size());
    for (std::size_t c = 0; c < characters.size(); ++c) {
        out.characters.push_back({std::string(characters[c]), out.x + step * static_cast<double>(c) + jitter(random),
                                  out.y + jitter(random), step * narrow(random), out.height + jitter(random)});
    }
    return out;
}

// The recognised lines of `pageCount` pages, the same for the same count:
// the running header, the section's heading on a page that opens one, body
// lines, and the page number.
inline std::vector<std::vector<OCRLine>> importedPageLines(int pageCount) {
    std::mt19937 random(7);
    std::vector<std::vector<OCRLine>> pages;
    constexpr double kLeading = 0.0195, kLineHeight = 0.0145;
    for (int p = 1; p <= pageCount; ++p) {
        std::vector<OCRLine> lines;
        lines.push_back(importedLine("第" + std::to_string((p - 1) / kImportedChapterPages + 1) + "章　海辺の町の暮らし",
                                     0.3, 0.955, 0.4, 0.012, OCRRegionRole::header, random));
        int body = kImportedBodyLines;
        double y = 0.9;
        if (const auto heading = importedHeading(p)) {
            lines.push_back(importedLine(heading->title, 0.1, y, 0.04 * static_cast<double>(text::graphemes(heading->title).size()),
                                         0.022, OCRRegionRole::body, random));
            y -= 0.035;
            --body;
        }
        for (int l = 0; l < body; ++l, y -= kLeading)
            lines.push_back(importedLine(importedBodyLine(random), 0.1, y, 0.8, kLineHeight, OCRRegionRole::body, random));
        lines.push_back(importedLine(std::to_string(p), 0.48, 0.035, 0.012 * static_cast<double>(std::to_string(p).size()),
                                     0.012, OCRRegionRole::footer, random));
        pages.push_back(std::move(lines));
    }
    return pages;
}

// A box of the page in points with its origin at the lower left, from a
// line's page fractions.
inline nlohmann::json importedBox(const OCRLine& first, const OCRLine& last) {
    const double left = std::min(first.x, last.x), right = std::max(first.x + first.width, last.x + last.width);
    return {{"b", last.y * kImportedPageHeight},
            {"coord_origin", "BOTTOMLEFT"},
            {"l", left * kImportedPageWidth},
            {"r", right * kImportedPageWidth},
            {"t", (first.y + first.height) * kImportedPageHeight}};
}

// The processed document of those pages, as the import writes it: a
// heading item and a section group per section (a chapter's sections inside
// its group), a paragraph item per two body lines in the section's group,
// the running header and page number as furniture, and the enrichment.
inline std::string importedBookDocument(const std::vector<std::vector<OCRLine>>& pageLines, const std::string& title) {
    const auto pageCount = static_cast<std::int64_t>(pageLines.size());
    std::mt19937 random(11);
    std::uniform_real_distribution<double> component(-0.1, 0.1);
    nlohmann::json pages = nlohmann::json::object(), texts = nlohmann::json::array(), groups = nlohmann::json::array(),
                   bodyChildren = nlohmann::json::array(), semanticChunks = nlohmann::json::array();
    std::vector<AppleOCRPage> ocrPages;
    std::vector<DoclingPageLayoutRecord> layouts;
    BookStructureDocument structure;
    structure.schemaVersion = BookStructureDocument::kSchemaVersion;
    structure.title = title;
    structure.language = "ja";
    structure.pageCount = pageCount;
    const nlohmann::json source{{"engine", "tesseract"}, {"layer", "docling"}, {"writing_mode", "horizontal"}};
    std::optional<std::size_t> chapterGroup, sectionGroup;
    const auto addText = [&](std::int64_t page, const std::string& label, const std::string& text,
                             nlohmann::json box, const std::string& parent, std::optional<int> level) {
        const auto ref = "#/texts/" + std::to_string(texts.size());
        nlohmann::json item{{"children", nlohmann::json::array()},
                            {"content_layer", label == "page_footer" || label == "page_header" ? "furniture" : "body"},
                            {"label", label},
                            {"meta", {{"tomelet__source", source}}},
                            {"orig", text},
                            {"parent", {{"$ref", parent}}},
                            {"prov", nlohmann::json::array({{{"bbox", std::move(box)},
                                                             {"charspan", {0, text::graphemes(text).size()}},
                                                             {"page_no", page}}})},
                            {"self_ref", ref},
                            {"text", text}};
        if (level) item["level"] = *level;
        texts.push_back(std::move(item));
        return ref;
    };
    const auto adopt = [&](const std::string& parent, const std::string& ref) {
        if (parent == "#/body") bodyChildren.push_back({{"$ref", ref}});
        else groups[std::stoul(parent.substr(9))]["children"].push_back({{"$ref", ref}});
    };
    const auto currentParent = [&]() -> std::string {
        const auto group = sectionGroup ? sectionGroup : chapterGroup;
        return group ? "#/groups/" + std::to_string(*group) : "#/body";
    };
    for (std::int64_t p = 1; p <= pageCount; ++p) {
        const auto& lines = pageLines[static_cast<std::size_t>(p - 1)];
        pages[std::to_string(p)] = {{"page_no", p},
                                    {"size", {{"width", kImportedPageWidth}, {"height", kImportedPageHeight}}}};
        AppleOCRPage ocr;
        ocr.pageNumber = p;
        ocr.width = kImportedScanWidth;
        ocr.height = kImportedScanHeight;
        DoclingPageLayoutRecord layout;
        layout.page = p;
        layout.model = "tomelet-dev-vision";
        layout.provider = "ollama:tomelet-dev-vision";
        layout.reasoningEffort = "default";
        nlohmann::json itemRefs = nlohmann::json::array();
        const auto block = [&](const std::string& label, std::size_t from, std::size_t to, std::optional<int> level) {
            DoclingPageLayoutBlock b;
            b.id = "b" + std::to_string(layout.blocks.size() + 1);
            b.label = label;
            b.lines.emplace();
            for (std::size_t l = from; l < to; ++l) b.lines->push_back("L" + std::to_string(l));
            if (level) b.level = *level;
            layout.blocks.push_back(std::move(b));
        };
        std::size_t l = 0;
        addText(p, "page_header", lines[0].text, importedBox(lines[0], lines[0]), "#/body", std::nullopt);
        block("page_header", 0, 1, std::nullopt);
        l = 1;
        if (const auto heading = importedHeading(static_cast<int>(p))) {
            // The section's group, inside its chapter's for a section.
            const auto groupRef = "#/groups/" + std::to_string(groups.size());
            const std::string parent = heading->level == 1 || !chapterGroup ? "#/body"
                                                                            : "#/groups/" + std::to_string(*chapterGroup);
            const auto id = "sec-" + std::to_string(structure.sections.size() + 1);
            const std::int64_t span = heading->level == 1 ? kImportedChapterPages : kImportedSectionPages;
            const std::int64_t endPage = std::min(pageCount, p + span - 1);
            groups.push_back({{"children", nlohmann::json::array()},
                              {"content_layer", "body"},
                              {"label", "section"},
                              {"meta",
                               {{"tomelet__section",
                                 {{"confidence", 0.9},
                                  {"end_page", endPage},
                                  {"heading_ref", "#/texts/" + std::to_string(texts.size())},
                                  {"id", id},
                                  {"level", heading->level},
                                  {"start_page", p},
                                  {"title", heading->title}}}}},
                              {"name", heading->title},
                              {"parent", {{"$ref", parent}}},
                              {"self_ref", groupRef}});
            adopt(parent, groupRef);
            BookSection section;
            section.id = id;
            if (heading->level == 2 && chapterGroup)
                section.parentId = groups[*chapterGroup]["meta"]["tomelet__section"]["id"].get<std::string>();
            section.level = heading->level;
            section.title = heading->title;
            section.startPage = p;
            section.endPage = endPage;
            section.confidence = 0.9;
            section.evidence = std::to_string(p) + "ページの見出し「" + heading->title + "」";
            structure.sections.push_back(std::move(section));
            if (heading->level == 1) {
                chapterGroup = groups.size() - 1;
                sectionGroup.reset();
            } else {
                sectionGroup = groups.size() - 1;
            }
            const auto ref = addText(p, "section_header", lines[1].text, importedBox(lines[1], lines[1]), groupRef,
                                     heading->level);
            groups.back()["children"].push_back({{"$ref", ref}});
            itemRefs.push_back(ref);
            block("section_header", 1, 2, heading->level);
            l = 2;
        }
        // Paragraphs of two lines, run together as an import joins them.
        const std::size_t bodyEnd = lines.size() - 1;
        for (; l < bodyEnd; l += 2) {
            const std::size_t to = std::min(l + 2, bodyEnd);
            std::string text;
            for (std::size_t k = l; k < to; ++k) text += lines[k].text;
            const auto parent = currentParent();
            const auto ref = addText(p, "text", text, importedBox(lines[l], lines[to - 1]), parent, std::nullopt);
            adopt(parent, ref);
            itemRefs.push_back(ref);
            block("text", l, to, std::nullopt);
        }
        addText(p, "page_footer", lines.back().text, importedBox(lines.back(), lines.back()), "#/body", std::nullopt);
        block("page_footer", bodyEnd, bodyEnd + 1, std::nullopt);

        for (const auto& line : lines) ocr.text += line.text + "\n";
        ocr.lines = lines;
        PageChunk chunk;
        chunk.text = ocr.text;
        chunk.lineStart = 0;
        chunk.lineEnd = static_cast<std::int64_t>(lines.size()) - 1;
        for (std::size_t d = 0; d < kImportedEmbeddingDimensions; ++d) chunk.embedding.push_back(component(random));
        chunk.metadata = {{"chunking", "line-aware-750-overlap2"}, {"page", std::to_string(p)}};
        ocr.chunks.push_back(std::move(chunk));
        semanticChunks.push_back(
            {{"heading", structure.sections.empty() ? title : structure.sections.back().title},
             {"id", "p" + std::to_string(p) + "-c0"},
             {"item_refs", std::move(itemRefs)},
             {"line_end", static_cast<std::int64_t>(lines.size()) - 1},
             {"line_start", 0},
             {"ocr_ref", "#/body/meta/tomelet__enrichment/apple_ocr_pages/" + std::to_string(p - 1) + "/chunks/0"},
             {"pages", {p}},
             {"section_id", structure.sections.empty() ? "" : structure.sections.back().id},
             {"text", ocr.text}});
        ocrPages.push_back(std::move(ocr));
        layouts.push_back(std::move(layout));
    }
    const nlohmann::json sourceLayers{
        {"canonical",
         {{"conversion",
           {{"converter", "tomelet-pymupdf"}, {"ocr_engine", "tesseract"}, {"page_count", pageCount},
            {"schema_name", "DoclingDocument"}, {"schema_version", "1.10.0"}, {"title", title}}},
          {"execution_location", "local-mac"},
          {"provider", "docling"}}},
        {"llm", {{"model", "tomelet-dev-vision"}, {"provider", "ollama:tomelet-dev-vision"}, {"role", "semantic-enrichment-only"}}}};
    nlohmann::json enrichment{{"schema_version", "tomelet.docling-enrichment.v2"},
                              {"generated_at", "2026-01-01T00:00:00Z"},
                              {"structure", json::encode(structure)},
                              {"figures", nlohmann::json::array()},
                              {"unmatched_figures", nlohmann::json::array()},
                              {"apple_ocr_pages", json::encode(ocrPages)},
                              {"page_layouts", json::encode(layouts)},
                              {"page_layout_failures", nlohmann::json::array()},
                              {"semantic_chunks", std::move(semanticChunks)},
                              {"source_layers", sourceLayers}};
    const nlohmann::json root{
        {"schema_name", "DoclingDocument"},
        {"version", "1.10.0"},
        {"name", title},
        {"origin", {{"binary_hash", 543805475077354470LL}, {"filename", title + ".pdf"}, {"mimetype", "application/pdf"}}},
        {"furniture",
         {{"children", nlohmann::json::array()}, {"content_layer", "furniture"}, {"label", "unspecified"},
          {"name", "_root_"}, {"self_ref", "#/furniture"}}},
        {"body",
         {{"self_ref", "#/body"},
          {"children", std::move(bodyChildren)},
          {"content_layer", "body"},
          {"label", "unspecified"},
          {"name", "_root_"},
          {"meta", {{"tomelet__enrichment", std::move(enrichment)}}}}},
        {"groups", std::move(groups)},
        {"texts", std::move(texts)},
        {"pictures", nlohmann::json::array()},
        {"tables", nlohmann::json::array()},
        {"key_value_items", nlohmann::json::array()},
        {"form_items", nlohmann::json::array()},
        {"pages", std::move(pages)}};
    return root.dump();
}

} // namespace tomelet::bench
