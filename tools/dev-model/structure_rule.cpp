// Book structure: every heading candidate of the input becomes a section of
// its own at the candidate's level (1 without one, held to 1…6), so the
// answer always passes the application's checks.
#include "rules.h"

#include <algorithm>
#include <stdexcept>

namespace devmodel {
namespace {

Json answerStructure(const ChatRequest& request) {
    const auto input = jsonAfter(request.prompt, "入力JSON:\n");
    if (!input || !input->is_object()) throw std::runtime_error("no structure input in the prompt");
    Json sections = Json::array();
    for (const auto& heading : input->value("headings", Json::array())) {
        if (!heading.is_object() || !heading.contains("id") || !heading["id"].is_string()) continue;
        long long level = 1;
        if (heading.contains("level") && heading["level"].is_number_integer()) {
            level = std::clamp(heading["level"].get<long long>(), 1LL, 6LL);
        }
        sections.push_back({{"heading_ids", Json::array({heading["id"]})},
                            {"title", nullptr},
                            {"page", nullptr},
                            {"level", level}});
    }
    return Json{{"sections", sections}, {"notes", Json::array({"開発用モデル: 見出しごとに1節"})}};
}

} // namespace

Rule structureRule() {
    return {"structure",
            [](const Json& format) { return propertyNames(format) == std::vector<std::string>{"notes", "sections"}; },
            answerStructure};
}

} // namespace devmodel
