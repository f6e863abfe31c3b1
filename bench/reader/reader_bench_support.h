// Pieces the reader benchmarks share: running a command-line tool for a
// side-by-side figure or for setup, and writing the text items of a
// DoclingDocument made up for a benchmark.
#pragma once

#include "platform/process/subprocess.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <vector>

namespace tomelet::bench {

// Runs a tool with its output discarded; says on standard error when it failed.
inline bool runTool(std::vector<std::string> arguments) {
    process::Options options;
    options.arguments = std::move(arguments);
    options.standardInput = process::Redirect::discard;
    options.standardOutput = process::Redirect::discard;
    auto result = process::run(options);
    if (!result.status.success())
        std::fprintf(stderr, "%s failed: %s\n", options.arguments[0].c_str(), result.standardError.c_str());
    return result.status.success();
}

// A box in PDF points with its origin at the page's bottom left.
inline nlohmann::json doclingBox(double l, double t, double r, double b) {
    return nlohmann::json{{"l", l}, {"t", t}, {"r", r}, {"b", b}, {"coord_origin", "BOTTOMLEFT"}};
}

// The text items of a document's body, in order, with the body's references to them.
struct DoclingTextItems {
    nlohmann::json texts = nlohmann::json::array();
    nlohmann::json children = nlohmann::json::array();

    // A footer is furniture; everything else is body.
    void add(int page, const std::string& label, const std::string& text, nlohmann::json box) {
        const auto ref = "#/texts/" + std::to_string(texts.size());
        texts.push_back({{"self_ref", ref},
                         {"parent", {{"$ref", "#/body"}}},
                         {"children", nlohmann::json::array()},
                         {"content_layer", label == "page_footer" ? "furniture" : "body"},
                         {"label", label},
                         {"orig", text},
                         {"text", text},
                         {"prov", nlohmann::json::array(
                                      {{{"page_no", page}, {"bbox", std::move(box)}, {"charspan", {0, text.size()}}}})}});
        children.push_back({{"$ref", ref}});
    }
};

} // namespace tomelet::bench
