#include "rules.h"

#include "platform/core/bounded_json.h"

#include <algorithm>

namespace devmodel {

const std::vector<Rule>& rules() {
    static const std::vector<Rule> all{
        pageLayoutRule(),
        structureRule(),
        bibliographyRule(),
        exportRule(),
        // Figures
        figureCropRule(),
        figureDescriptionRule(),
    };
    return all;
}

std::vector<std::string> propertyNames(const Json& format) {
    std::vector<std::string> names;
    if (!format.is_object()) return names;
    auto properties = format.find("properties");
    if (properties == format.end() || !properties->is_object()) return names;
    for (const auto& [key, value] : properties->items()) names.push_back(key);
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<Json> jsonAfter(const std::string& prompt, const std::string& marker) {
    const auto at = prompt.find(marker);
    if (at == std::string::npos) return std::nullopt;
    const auto start = at + marker.size();
    const auto end = prompt.find('\n', start);
    auto parsed = tomelet::parseBoundedJSON(prompt.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

} // namespace devmodel
