// The main() of every test program: the same process set-up as the programs
// (SIGPIPE ignored, Japanese interface texts) before GoogleTest runs.
#include "platform/core/localization.h"

#include <gtest/gtest.h>

#include <csignal>

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    tomelet::setInterfaceLanguage(tomelet::InterfaceLanguage::japanese);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
