// tomelet-test-dbus-launch [--limit-ms N] [--freeze | --serve] [arguments…]
// Claims "app.tomelet" or forwards the launch URIs of the arguments to its
// owner, then prints the outcome ("owner", "forwarded", "not-answering",
// "alone") and exits as the application would (1 only for not-answering).
// As owner, --freeze stops the process (an owner that never answers) and
// --serve prints each call it receives ("activate", "open <uri>") and quits
// after the first.
#include "platform/dbus/launch_uris.h"
#include "platform/dbus/single_instance.h"

#include <QCoreApplication>

#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

using tomelet::dbus::SingleInstance;

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    std::vector<std::string> arguments;
    std::chrono::milliseconds limit = tomelet::dbus::kForwardLimit;
    bool freeze = false, serve = false;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "--limit-ms" && i + 1 < argc) limit = std::chrono::milliseconds(std::stoi(argv[++i]));
        else if (argument == "--freeze") freeze = true;
        else if (argument == "--serve") serve = true;
        else arguments.push_back(argument);
    }
    SingleInstance::Handlers handlers;
    handlers.activate = [] {
        std::printf("activate\n");
        std::fflush(stdout);
        QCoreApplication::quit();
    };
    handlers.open = [](const std::vector<std::string>& uris) {
        for (const auto& uri : uris) std::printf("open %s\n", uri.c_str());
        std::fflush(stdout);
        QCoreApplication::quit();
    };
    SingleInstance instance(handlers);
    auto outcome = instance.claimOrForward(tomelet::dbus::launchURIs(arguments), limit);
    switch (outcome) {
    case SingleInstance::Outcome::owner: std::printf("owner\n"); break;
    case SingleInstance::Outcome::forwarded: std::printf("forwarded\n"); break;
    case SingleInstance::Outcome::notAnswering: std::printf("not-answering\n"); break;
    case SingleInstance::Outcome::alone: std::printf("alone\n"); break;
    }
    std::fflush(stdout);
    if (outcome == SingleInstance::Outcome::owner) {
        if (freeze) ::raise(SIGSTOP);
        if (serve) QCoreApplication::exec();
    }
    return outcome == SingleInstance::Outcome::notAnswering ? 1 : 0;
}
