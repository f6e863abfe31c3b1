// tomelet-mlx-embed: answers batches of texts with sentence vectors over
// JSON lines on its standard streams.
#include "embed-sidecar/embedder_service.h"
#include "embed-sidecar/model_directory.h"
#include "embed-sidecar/sidecar_program.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>

int main(int argc, char** argv) {
    // The application that started us may die without ending us (a crash, a
    // kill): then we get SIGTERM rather than work on for no one. A parent gone
    // before this line leaves us with another one already.
    const pid_t parent = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) return 143;
    std::signal(SIGPIPE, SIG_IGN);
    if (argc > 0) tomelet::embed::setProgramArgumentZero(argv[0]);
    std::vector<std::string> arguments;
    if (argc > 1) arguments.emplace_back(argv[1]);
    return tomelet::embed::runSidecar(arguments, tomelet::Environment::process(),
                                      tomelet::embed::makeEmbedderService);
}
