// tomelet-page-render: draws the pages of one PDF on request for the
// application, which ends it to abandon a drawing (see page_drawing_child.h).
//   tomelet-page-render serve <pdf>   (the pixels go to descriptor 3)
#include "platform/pdf/page_drawing_child.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string_view>

namespace {

pid_t parent = 0;

// The parent's death is told with this signal, and so is the end of the
// parent's thread that started us (then a sibling thread becomes our parent
// and the process id we know stays): only the first ends us.
void parentGone(int) {
    if (::getppid() != parent) ::_exit(143);
}

} // namespace

int main(int argc, char** argv) {
    parent = ::getppid();
    struct sigaction action {};
    action.sa_handler = parentGone;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGUSR1, &action, nullptr);
    ::prctl(PR_SET_PDEATHSIG, SIGUSR1);
    // A parent gone before the line above left us with another one already.
    if (::getppid() != parent) return 143;
    std::signal(SIGPIPE, SIG_IGN);
    if (argc != 3 || std::string_view(argv[1]) != "serve") {
        std::fprintf(stderr, "usage: %s serve <pdf>\n", argc > 0 ? argv[0] : "tomelet-page-render");
        return 64;
    }
    return tomelet::pdf::servePageDrawing(argv[2], 3);
}
