// The main() of every test program: the same process set-up as the programs
// (Japanese interface texts) before GoogleTest runs. SIGPIPE keeps its default
// action, as in the application, so a write that would raise it ends the test.
#include "platform/core/localization.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    tomelet::setInterfaceLanguage(tomelet::InterfaceLanguage::japanese);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
