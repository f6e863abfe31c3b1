// Figures: the crop review and verification accept every candidate with its
// crop widened to hold the rectangles the application protects, and the
// descriptions take the OCR kind, number and title, so a whole run against
// this model keeps and describes every figure (unless a fault is set, see
// main.cpp). The review refuses a candidate whose image is lines of type and
// nothing else, as a model looking at it would: no figure is in it.
#include "rules.h"

#include "platform/image/bitmap_operations.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <stdexcept>
#include <string_view>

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

std::vector<std::uint8_t> fromBase64(std::string_view text) {
    static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<std::uint8_t> bytes;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        const auto value = kAlphabet.find(c);
        if (value == std::string_view::npos) continue; // padding and line breaks
        buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<std::uint8_t>((buffer >> bits) & 0xFF));
        }
    }
    return bytes;
}

// The images of the request by the file names the prompt lists them under
// ("添付画像（a.jpg, b.jpg…"), in the order they are attached.
std::map<std::string, std::string> attachedImages(const ChatRequest& request) {
    std::map<std::string, std::string> byName;
    const std::string marker = "添付画像（";
    const auto start = request.prompt.find(marker);
    if (start == std::string::npos) return byName;
    std::vector<std::string> names;
    std::size_t at = start + marker.size();
    while (at < request.prompt.size()) {
        std::size_t end = at;
        while (end < request.prompt.size() && request.prompt[end] != ',' && request.prompt.compare(end, 3, "）") != 0 &&
               request.prompt[end] != '\n')
            ++end;
        names.push_back(request.prompt.substr(at, end - at));
        if (end >= request.prompt.size() || request.prompt[end] != ',') break;
        at = end + 1;
        while (at < request.prompt.size() && request.prompt[at] == ' ') ++at;
    }
    std::vector<std::string> images;
    for (const auto& message : request.body.value("messages", Json::array())) {
        if (!message.is_object() || message.value("role", "") != "user" || !message.contains("images")) continue;
        for (const auto& image : message["images"])
            if (image.is_string()) images.push_back(image.get<std::string>());
    }
    for (std::size_t i = 0; i < names.size() && i < images.size(); ++i) byName[names[i]] = images[i];
    return byName;
}

// Whether an image holds lines of type and nothing else: its inked rows fall
// into two or more bands, each no taller than a large line of type (a twelfth
// of the page-wide image or 6 % of its own height, whichever is more), with
// blank rows between them. A drawing, a chart or a photograph has a taller
// stretch of ink (its frame, its axes, its area), or a rule: a run of ink
// across a third of the width, which no line of type has; a screenshot or a
// photograph is toned: a sixth of it or more is grey.
bool isOnlyText(const tomelet::pdf::Bitmap& image) {
    const auto gray = image.toGray();
    if (gray.width <= 0 || gray.height <= 0) return false;
    std::vector<bool> inked(static_cast<std::size_t>(gray.height), false);
    std::int64_t toned = 0;
    for (int y = 0; y < gray.height; ++y) {
        const std::uint8_t* row = gray.row(y);
        int dark = 0, run = 0;
        for (int x = 0; x < gray.width; ++x) {
            const bool ink = row[x] < 150;
            dark += ink ? 1 : 0;
            toned += !ink && row[x] < 215 ? 1 : 0;
            run = ink ? run + 1 : 0;
            if (run >= gray.width / 3) return false;
        }
        inked[static_cast<std::size_t>(y)] = dark >= std::max(2, gray.width / 400);
    }
    if (toned * 6 >= static_cast<std::int64_t>(gray.width) * gray.height) return false;
    std::vector<int> bands;
    int run = 0;
    for (bool ink : inked) {
        if (ink) {
            ++run;
        } else if (run > 0) {
            bands.push_back(run);
            run = 0;
        }
    }
    if (run > 0) bands.push_back(run);
    const double tallest = std::max(gray.width / 12.0, gray.height * 0.06);
    return bands.size() >= 2 && *std::max_element(bands.begin(), bands.end()) <= tallest;
}

bool mayReject(const Json& format) {
    try {
        const auto& actions = format.at("properties").at("figures").at("items").at("properties").at("action").at("enum");
        return std::find(actions.begin(), actions.end(), Json("reject")) != actions.end();
    } catch (const Json::exception&) {
        return false;
    }
}

Json answerCrops(const ChatRequest& request) {
    Json figures = Json::array();
    const bool review = mayReject(request.format);
    const auto images = review ? attachedImages(request) : std::map<std::string, std::string>{};
    for (const auto& element : figureInput(request)) {
        // A table is lines of type by nature; a figure is not.
        if (review && !std::string_view(element.value("label", "")).starts_with("表")) {
            const auto image = images.find(element.value("candidateImage", ""));
            if (image != images.end()) {
                const auto decoded = tomelet::image::decodeJPEG(fromBase64(image->second));
                if (decoded && isOnlyText(*decoded)) {
                    figures.push_back({{"id", element.value("id", "")},
                                       {"action", "reject"},
                                       {"crop", element.value("candidateCrop", Json::object())},
                                       {"confidence", 0.8},
                                       {"reason", "文字の行だけで図がない"}});
                    continue;
                }
            }
        }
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
