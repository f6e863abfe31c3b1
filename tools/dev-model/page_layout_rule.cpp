// Page layout: every OCR line becomes a block of its own in input order, and
// every Docling table and picture a block that takes it over, so the answer
// always passes the application's checks. Lines that lie mostly inside a
// Docling title or section header are section headers: boxes, not texts, are
// compared, because the OCR text and the PDF's text layer differ.
#include "rules.h"

#include <algorithm>
#include <set>
#include <stdexcept>

namespace devmodel {
namespace {

struct Box {
    double x = 0, y = 0, width = 0, height = 0;
};

std::optional<Box> boxOf(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    for (const char* key : {"x", "y", "width", "height"}) {
        if (!value.contains(key) || !value[key].is_number()) return std::nullopt;
    }
    return Box{value["x"].get<double>(), value["y"].get<double>(), value["width"].get<double>(),
               value["height"].get<double>()};
}

// The share of `line`'s area that lies inside `area`.
double shareInside(const Box& line, const Box& area) {
    const double lineArea = line.width * line.height;
    if (lineArea <= 0) return 0;
    const double w = std::min(line.x + line.width, area.x + area.width) - std::max(line.x, area.x);
    const double h = std::min(line.y + line.height, area.y + area.height) - std::max(line.y, area.y);
    if (w <= 0 || h <= 0) return 0;
    return w * h / lineArea;
}

// Every property the block schema lists, null unless set: strict schemas
// want them all.
Json blockWith(const Json& blockProperties, Json values) {
    Json block = Json::object();
    if (blockProperties.is_object()) {
        for (const auto& [key, value] : blockProperties.items()) block[key] = nullptr;
    }
    for (auto& [key, value] : values.items()) block[key] = value;
    return block;
}

Json answerPage(const ChatRequest& request) {
    const auto input = jsonAfter(request.prompt, "入力JSON:\n");
    if (!input || !input->is_object() || !input->contains("page")) throw std::runtime_error("no page input in the prompt");
    Json blockProperties;
    try {
        blockProperties = request.format.at("properties").at("blocks").at("items").at("properties");
    } catch (const Json::exception&) {
        blockProperties = Json::object();
    }

    std::vector<Box> headingBoxes;
    std::vector<std::string> takenOver;
    std::set<std::string> seen;
    for (const auto& element : input->value("docling_elements", Json::array())) {
        const std::string ref = element.value("ref", "");
        const std::string label = element.value("label", "");
        if ((label == "title" || label == "section_header") && element.contains("rect")) {
            if (auto box = boxOf(element["rect"])) headingBoxes.push_back(*box);
        }
        if ((ref.rfind("#/tables/", 0) == 0 || ref.rfind("#/pictures/", 0) == 0) && seen.insert(ref).second) {
            takenOver.push_back(ref);
        }
    }

    Json blocks = Json::array();
    auto nextId = [&] { return "b" + std::to_string(blocks.size() + 1); };
    for (const auto& line : input->value("lines", Json::array())) {
        const std::string role = line.value("role", "");
        std::string label = "text";
        Json level = nullptr;
        if (role == "header") {
            label = "page_header";
        } else if (role == "footer") {
            label = "page_footer";
        } else if (auto box = boxOf(line.value("rect", Json()))) {
            for (const auto& heading : headingBoxes) {
                if (shareInside(*box, heading) >= 0.5) {
                    label = "section_header";
                    level = 1;
                    break;
                }
            }
        }
        Json values{{"id", nextId()}, {"label", label}, {"lines", Json::array({line.value("id", "")})}};
        if (!level.is_null()) values["level"] = level;
        blocks.push_back(blockWith(blockProperties, std::move(values)));
    }
    for (const auto& ref : takenOver) {
        const std::string label = ref.rfind("#/tables/", 0) == 0 ? "table" : "picture";
        blocks.push_back(blockWith(blockProperties, {{"id", nextId()}, {"label", label}, {"docling_ref", ref}}));
    }
    return Json{{"page", (*input)["page"]}, {"blocks", blocks}, {"discard_docling_refs", Json::array()}};
}

} // namespace

Rule pageLayoutRule() {
    return {"page-layout",
            [](const Json& format) {
                return propertyNames(format) == std::vector<std::string>{"blocks", "discard_docling_refs", "page"};
            },
            answerPage};
}

} // namespace devmodel
