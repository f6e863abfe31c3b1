// The command line's description of its vocabulary: what `help` prints and
// what follows the message of an unknown command. No final line feed.
#pragma once

#include <string>

namespace tomelet::TomeletAgentCLI {

const std::string& usageText();

} // namespace tomelet::TomeletAgentCLI
