// The fixed texts of the structure request, compiled into the program from
// resources/analysis/ exactly as written there.
#pragma once

#include <string_view>

namespace tomelet::analysis {

// The English developer instructions sent with every structure request.
std::string_view structureDeveloperInstructions();
// The thirteen rule lines of the prompt, each beginning with "- ", joined by
// line breaks; no line break after the last.
std::string_view structurePromptRules();
// The rule line, beginning with "- ", that the prompt adds after the others
// when the book's PDF has its own outline.
std::string_view structureOutlineRule();

} // namespace tomelet::analysis
