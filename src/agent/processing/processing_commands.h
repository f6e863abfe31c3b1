// The command line's processing commands, `books …` and `figures generate`,
// handed to its dispatch by the program that links them.
#pragma once

namespace tomelet::TomeletAgentCLI {

void installProcessingCommands();

} // namespace tomelet::TomeletAgentCLI
