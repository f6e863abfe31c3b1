// Bibliographic metadata: the title is the provisional source title of the
// attached page file (Ollama requests carry it inline in the prompt), the
// language Japanese, and nothing else is claimed.
#include "rules.h"

#include "platform/core/bounded_json.h"

#include <stdexcept>

namespace devmodel {
namespace {

// The text of the inlined file `name` in the prompt.
std::optional<Json> inlinedFile(const std::string& prompt, const std::string& name) {
    const std::string open = "--- ファイル: " + name + " ---\n";
    const std::string close = "\n--- ファイル終わり: " + name + " ---";
    const auto start = prompt.find(open);
    if (start == std::string::npos) return std::nullopt;
    const auto end = prompt.find(close, start + open.size());
    if (end == std::string::npos) return std::nullopt;
    auto parsed = tomelet::parseBoundedJSON(prompt.substr(start + open.size(), end - start - open.size()));
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

Json answerBibliography(const ChatRequest& request) {
    const auto pages = inlinedFile(request.prompt, "bibliography-pages.json");
    if (!pages || !pages->is_object() || !(*pages)["sourceTitle"].is_string()) {
        throw std::runtime_error("no bibliography-pages.json in the prompt");
    }
    return Json{{"title", (*pages)["sourceTitle"]},
                {"authors", Json::array()},
                {"language", "ja"},
                {"publisher", nullptr},
                {"publishedDate", nullptr},
                {"isbn", nullptr},
                {"description", nullptr},
                {"subjects", Json::array()},
                {"confidence", 0.5},
                {"evidence", Json::array()}};
}

} // namespace

Rule bibliographyRule() {
    return {"bibliography",
            [](const Json& format) {
                return propertyNames(format) == std::vector<std::string>{"authors", "confidence", "description",
                                                                         "evidence", "isbn", "language",
                                                                         "publishedDate", "publisher", "subjects",
                                                                         "title"};
            },
            answerBibliography};
}

} // namespace devmodel
