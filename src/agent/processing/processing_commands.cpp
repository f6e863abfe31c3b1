/*
 * Registers two command functions by address; the linking program calls it before dispatching
 * them.
 */
#include "agent/processing/processing_commands.h"

#include "agent/cli/agent_cli.h"

namespace tomelet::TomeletAgentCLI {

void installProcessingCommands() {
    setProcessingCommands({.books = &booksCommand, .generateFigures = &generateFiguresCommand});
}

} // namespace tomelet::TomeletAgentCLI
