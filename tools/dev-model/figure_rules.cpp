// Figures: the crop review and verification accept every candidate with its
// crop widened to hold the rectangles the application protects, and the
// descriptions take the OCR kind, number and title, so a whole run against
// this model keeps and describes every figure (unless a fault is set, see
// main.cpp).
#include "rules.h"

#include <algorithm>
#include <set>
#include <stdexcept>

namespace devmodel {
namespace {

// The property names of the items of the schema's "figures" array.
std::set<std::string> figureItemProperties(const Json& format) {
    std::set<std::string> names;
    if (propertyNames(format) != std::vector<std::string>{"figures"}) return names;
    try {
        for (const auto& [key, value] : format.at("properties").at("figures").at("items").at("properties").items()) {
            names.insert(key);
        }
    } catch (const Json::exception&) {
        names.clear();
    }
    return names;
}

Json figureInput(const ChatRequest& request) {
    const auto input = jsonAfter(request.prompt, "入力JSON:\n");
    if (!input || !input->is_array()) throw std::runtime_error("no figure input in the prompt");
    return *input;
}

struct Edges {
    double left = 0, bottom = 0, right = 0, top = 0;
};

Edges edgesOf(const Json& rect) {
    const double x = rect.value("x", 0.0), y = rect.value("y", 0.0);
    return {x, y, x + rect.value("width", 0.0), y + rect.value("height", 0.0)};
}

Json answerCrops(const ChatRequest& request) {
    Json figures = Json::array();
    for (const auto& element : figureInput(request)) {
        Edges crop = edgesOf(element.value("candidateCrop", Json::object()));
        for (const char* key :
             {"protectedDoclingContentRect", "protectedOCRCaptionRect", "protectedOCRSupplementaryTextRect"}) {
            if (!element.contains(key)) continue;
            const auto inner = edgesOf(element[key]);
            crop = {std::min(crop.left, inner.left), std::min(crop.bottom, inner.bottom),
                    std::max(crop.right, inner.right), std::max(crop.top, inner.top)};
        }
        crop = {std::clamp(crop.left, 0.0, 1.0), std::clamp(crop.bottom, 0.0, 1.0), std::clamp(crop.right, 0.0, 1.0),
                std::clamp(crop.top, 0.0, 1.0)};
        figures.push_back({{"id", element.value("id", "")},
                           {"action", "accept"},
                           {"crop",
                            {{"x", crop.left},
                             {"y", crop.bottom},
                             {"width", crop.right - crop.left},
                             {"height", crop.top - crop.bottom}}},
                           {"confidence", 0.5},
                           {"reason", "開発用の確認"}});
    }
    return Json{{"figures", figures}};
}

Json answerDescriptions(const ChatRequest& request) {
    Json figures = Json::array();
    for (const auto& element : figureInput(request)) {
        const std::string ocrKind = element.value("ocrKind", "");
        const std::string kind = ocrKind == "図表" || ocrKind == "図" || ocrKind == "表" ? ocrKind : "図表";
        std::string label = element.value("ocrLabel", "");
        if (label.empty()) label = element.value("id", "");
        std::string title = element.value("ocrTitle", "");
        if (title.empty()) title = label;
        figures.push_back({{"id", element.value("id", "")},
                           {"kind", kind},
                           {"number", element.value("ocrNumber", "")},
                           {"title", title},
                           {"description", label + "の内容を示す開発用の説明です。"},
                           {"purpose", label + "が本文の説明を補うために置かれていることを示す開発用の文です。"},
                           {"confidence", 0.5}});
    }
    return Json{{"figures", figures}};
}

} // namespace

Rule figureCropRule() {
    return {"figure-crop", [](const Json& format) { return figureItemProperties(format).contains("action"); },
            answerCrops,
            // Every crop shrunk to a speck in the corner: too small, and it
            // leaves out what the application protects.
            [](Json answer, const ChatRequest&) {
                for (auto& figure : answer["figures"]) {
                    figure["crop"] = {{"x", 0.0}, {"y", 0.0}, {"width", 0.01}, {"height", 0.01}};
                }
                return answer;
            }};
}

Rule figureDescriptionRule() {
    return {"figure-description", [](const Json& format) { return figureItemProperties(format).contains("purpose"); },
            answerDescriptions, nullptr};
}

} // namespace devmodel
