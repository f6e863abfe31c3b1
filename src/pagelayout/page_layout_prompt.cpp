/*
 * Builds the text and the JSON schema of a page request and decodes the answer. The prompt and the
 * schema are made from the same input, so the ids shown to the model are the ones the enums admit.
 * Parsing covers only the shape of the answer; rules between blocks are left to validate(), whose
 * reasons can return as `previousReasons` in the next prompt. The version string identifies the
 * fixed texts.
 */
#include "pagelayout/page_layout_prompt.h"

#include "model/json_writer.h"
#include "pagelayout/docling_page_layout_validation.h"
#include "platform/core/localization.h"
#include "platform/core/text.h"
#include "platform/crypto/digest.h"

#include <algorithm>

namespace tomelet::pagelayout {

namespace {

using Object = JSONValue::Object;
using Array = JSONValue::Array;

JSONValue stringArray(const std::vector<std::string>& values) {
    Array out;
    for (const auto& v : values) out.emplace_back(v);
    return out;
}

void removeAll(std::string& text, std::string_view marker) {
    // Searches on from the place of the last removal, so adjacent markers are all removed. The
    // marker must not be empty: it would match at the same place without end.
    for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at)) text.erase(at, marker.size());
}

} // namespace

// Any change to the instructions or the rules alters the 12 hex digits kept from the hash. The
// sentences written in pagePrompt() and the schema aren't hashed, so changing them leaves the
// version as it is unless the v1 in both literals is raised.
std::string promptVersionOf(std::string_view developerInstructions, std::string_view rules) {
    std::string hashed = "tomelet.page-layout.v1\n";
    hashed += developerInstructions;
    hashed += "\n";
    hashed += rules;
    return "tomelet.page-layout.v1+" + crypto::sha256Hex(hashed).substr(0, 12);
}

// Computed on first use and then kept, since both texts are fixed for the process.
const std::string& promptVersion() {
    static const std::string version = promptVersionOf(developerInstructions(), pagePromptRules());
    return version;
}

std::string pagePrompt(const std::string& bookTitle, const DoclingPageLayoutInput& input,
                       const std::string& imageFileName, const std::optional<std::vector<std::string>>& previousReasons) {
    std::string prompt = "書籍「" + bookTitle + "」の" + std::to_string(input.page) +
                         "ページを、DoclingDocumentの要素に組み立ててください。\n添付画像（" + imageFileName +
                         "）がこのページの紙面です。下の入力JSONに、Apple OCRの行、Doclingのレイアウト解析の結果、"
                         "前のページの終わりがあります。\n\n";
    prompt += pagePromptRules();
    prompt += "\n\n入力JSON:\n";
    // Unescaped slashes keep refs readable as "#/tables/0" rather than "#\/tables\/0", the form in
    // which the answer has to repeat them.
    prompt += json::write(input.toJSON(), json::WriteOptions{.pretty = false, .escapeSlashes = false});
    if (previousReasons) {
        prompt += "\n\n前回の出力は次の理由で検証を通りませんでした。すべて直したJSONを返してください。\n";
        // Quotes only the first reasons, which keeps a badly broken answer from swelling the
        // prompt. validate() lists them in rule order, so later rules are the ones cut off.
        const auto count = std::min(previousReasons->size(), kMaximumQuotedReasons);
        for (std::size_t i = 0; i < count; ++i) {
            if (i > 0) prompt += "\n";
            prompt += "- " + (*previousReasons)[i];
        }
    }
    return prompt;
}

JSONValue outputSchema(const DoclingPageLayoutInput& input) {
    const auto lineReferences = input.lineReferenceIds();
    const auto tableAndPictureRefs = input.tableAndPictureRefs();
    const auto elementRefs = input.uniqueElementRefs();

    const JSONValue lineList = Object{{"type", "array"}, {"items", Object{{"type", "string"}, {"enum", stringArray(lineReferences)}}}};
    JSONValue doclingRef;
    // With no table or picture to point at, null is the only value allowed, which avoids an enum
    // without any ref.
    if (tableAndPictureRefs.empty()) {
        doclingRef = Object{{"type", "null"}};
    } else {
        Array choices;
        for (const auto& ref : tableAndPictureRefs) choices.emplace_back(ref);
        // An enum limits the value whatever the type allows, so null has to be listed here too or
        // every block would need a ref.
        choices.push_back(JSONValue::null());
        doclingRef = Object{{"type", Array{"string", "null"}}, {"enum", std::move(choices)}};
    }
    JSONValue discarded;
    if (elementRefs.empty()) {
        // Nothing can be discarded, so maxItems 0 admits just the empty list.
        discarded = Object{{"type", "array"}, {"maxItems", 0}, {"items", Object{{"type", "string"}}}};
    } else {
        discarded = Object{{"type", "array"}, {"items", Object{{"type", "string"}, {"enum", stringArray(elementRefs)}}}};
    }

    // Only the lower limits are stated here. The upper ones and overlaps are checked in
    // validateTableCells().
    const JSONValue cell = Object{
        {"type", "object"},
        {"additionalProperties", false},
        {"required", stringArray({"row", "col", "row_span", "col_span", "lines", "column_header", "row_header"})},
        {"properties", Object{{"row", Object{{"type", "integer"}, {"minimum", 0}}},
                              {"col", Object{{"type", "integer"}, {"minimum", 0}}},
                              {"row_span", Object{{"type", "integer"}, {"minimum", 1}}},
                              {"col_span", Object{{"type", "integer"}, {"minimum", 1}}},
                              {"lines", lineList},
                              {"column_header", Object{{"type", "boolean"}}},
                              {"row_header", Object{{"type", "boolean"}}}}}};
    // All nine fields are required, and six of them accept null for "doesn't apply". The schema
    // doesn't tie fields to labels, so a caption with cells passes here and is rejected by
    // validate(). The level range matches the one in normalized() and should change with it.
    const JSONValue block = Object{
        {"type", "object"},
        {"additionalProperties", false},
        {"required", stringArray({"id", "label", "lines", "level", "continues_from_previous_page", "caption_of",
                                  "docling_ref", "cells", "drop_rows"})},
        {"properties",
         Object{{"id", Object{{"type", "string"}, {"minLength", 1}, {"maxLength", 16}}},
                {"label", Object{{"type", "string"}, {"enum", stringArray(pageLayoutBlockLabels())}}},
                {"lines", lineList},
                {"level", Object{{"type", Array{"integer", "null"}}, {"minimum", 1}, {"maximum", 100}}},
                {"continues_from_previous_page", Object{{"type", Array{"boolean", "null"}}}},
                {"caption_of", Object{{"type", Array{"string", "null"}}}},
                {"docling_ref", doclingRef},
                {"cells", Object{{"type", Array{"array", "null"}}, {"items", cell}}},
                {"drop_rows", Object{{"type", Array{"array", "null"}},
                                     {"items", Object{{"type", "integer"}, {"minimum", 0}}}}}}}};
    // The one-value enum pins the page number to the page asked for.
    return Object{
        {"type", "object"},
        {"additionalProperties", false},
        {"required", stringArray({"page", "blocks", "discard_docling_refs"})},
        {"properties", Object{{"page", Object{{"type", "integer"}, {"enum", Array{JSONValue(input.page)}}}},
                              {"blocks", Object{{"type", "array"}, {"minItems", 1}, {"items", block}}},
                              {"discard_docling_refs", discarded}}}};
}

// Failures here throw the same error type as broken rules, so a caller can handle an unreadable
// answer like a rejected one.
DoclingPageLayout parsePageLayout(std::string_view answer) {
    auto unreadable = [] {
        return DoclingPageLayoutValidationError({localized("出力がJSON Schemaに一致するJSONではありません")});
    };
    if (!text::isValidUTF8(answer)) throw unreadable();
    std::string body(answer);
    // The longer marker goes first; removing the bare fence before it would leave the word "json"
    // in front of the object.
    removeAll(body, "```json");
    removeAll(body, "```");
    try {
        return json::decode<DoclingPageLayout>(std::string_view(text::trimmed(body)));
    } catch (const json::DecodingError&) {
        throw unreadable();
    }
}

} // namespace tomelet::pagelayout
