// The conversation with the language model about one page: the prompt that
// wraps the page's input, the JSON Schema its answer must match (made from
// the page's own line ids and Docling refs), the reading of the answer, and
// the prompt version that ties cached layouts to the instructions they were
// made with.
#pragma once

#include "model/json_value.h"
#include "model/page_layout_records.h"
#include "pagelayout/page_layout_prompt_texts.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tomelet::pagelayout {

// "tomelet.page-layout.v1+" and the first 12 hexadecimal digits of the
// SHA-256 of the developer instructions and the prompt rules. Computed once
// per process; safe from any thread.
const std::string& promptVersion();
// The version the given texts would have.
std::string promptVersionOf(std::string_view developerInstructions, std::string_view rules);

// At most this many reasons of a rejected answer are quoted back.
inline constexpr std::size_t kMaximumQuotedReasons = 40;

// The Japanese prompt of one page request: the framing, the rules, the input
// as one line of JSON (keys sorted, "/" unescaped) and, for a repeated
// request, the reasons the last answer was rejected for. `imageFileName` is
// the page image's file name ("page-00012.jpg"). Throws json::EncodingError
// when the input can't be written as JSON.
std::string pagePrompt(const std::string& bookTitle, const DoclingPageLayoutInput& input,
                       const std::string& imageFileName,
                       const std::optional<std::vector<std::string>>& previousReasons = std::nullopt);

// The strict JSON Schema of the page's answer: only the page's own number,
// line references and Docling refs are admitted.
JSONValue outputSchema(const DoclingPageLayoutInput& input);

// Reads the model's answer. Code-fence markers are removed wherever they
// stand. Throws DoclingPageLayoutValidationError with the single reason
// "出力がJSON Schemaに一致するJSONではありません" when the rest is not the
// answer's JSON, so an unreadable answer is asked for again like a rejected
// one.
DoclingPageLayout parsePageLayout(std::string_view text);

} // namespace tomelet::pagelayout
