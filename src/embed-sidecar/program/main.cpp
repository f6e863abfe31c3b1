// tomelet-mlx-embed: answers batches of texts with sentence vectors over
// JSON lines on its standard streams.
#include "embed-sidecar/embedder_service.h"
#include "embed-sidecar/model_directory.h"
#include "embed-sidecar/sidecar_program.h"

#include <csignal>

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    if (argc > 0) tomelet::embed::setProgramArgumentZero(argv[0]);
    std::vector<std::string> arguments;
    if (argc > 1) arguments.emplace_back(argv[1]);
    return tomelet::embed::runSidecar(arguments, tomelet::Environment::process(),
                                      tomelet::embed::makeEmbedderService);
}
