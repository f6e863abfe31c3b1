// The fixed texts of the polished-export requests, compiled into the program
// from resources/analysis/ exactly as written there.
#pragma once

#include <string_view>

namespace tomelet::analysis {

std::string_view exportDeveloperInstructions();
// The instruction lines of each format's prompt, joined by line breaks; no
// line break after the last.
std::string_view exportMarkdownInstructions();
std::string_view exportHTMLInstructions();
// The answer's JSON Schema as text.
std::string_view exportOutputSchema();

} // namespace tomelet::analysis
