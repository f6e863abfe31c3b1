// The fixed texts of the page-layout request, compiled into the program from
// resources/pagelayout/ exactly as written there.
#pragma once

#include <string_view>

namespace tomelet::pagelayout {

// The English developer instructions sent with every page request.
std::string_view developerInstructions();
// The opening paragraph, a blank line and the twenty rules, each on a line of
// its own beginning with "- "; no line break after the last.
std::string_view pagePromptRules();

} // namespace tomelet::pagelayout
