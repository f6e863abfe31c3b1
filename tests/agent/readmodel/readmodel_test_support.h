// Small builders of DoclingDocument trees for the projection tests.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tomelet::readmodeltest {

using Json = nlohmann::json;

// The fields are written after the default, so a caller's own schema_name replaces it.
inline Json document(Json fields = Json::object()) {
    Json root = {{"schema_name", "DoclingDocument"}};
    for (auto it = fields.begin(); it != fields.end(); ++it) root[it.key()] = it.value();
    return root;
}

// body.meta.tomelet__enrichment of `root` (created when missing).
inline Json& enrichment(Json& root) { return root["body"]["meta"]["tomelet__enrichment"]; }

// Entries of extra are written last and win over text and pages when the keys coincide.
inline Json chunk(const std::string& text, std::vector<std::int64_t> pages, Json extra = Json::object()) {
    Json c = {{"text", text}, {"pages", pages}};
    for (auto it = extra.begin(); it != extra.end(); ++it) c[it.key()] = it.value();
    return c;
}

inline Json prov(std::int64_t page) { return Json::array({{{"page_no", page}}}); }

inline Json textItem(const std::string& text, std::int64_t page) { return {{"text", text}, {"prov", prov(page)}}; }

// Binary mode keeps the line endings as stored. A file that cannot be opened gives an empty
// string, not an error. The directory macro must be defined for every source that includes this
// header, even if it never calls this function.
inline std::string golden(const std::string& name) {
    std::ifstream in(std::filesystem::path(TOMELET_READMODEL_GOLDEN_DIR) / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace tomelet::readmodeltest
