// The main() of every test program: the same process set-up as the programs
// (Japanese interface texts, the C library's locale taken from the environment
// as the window's toolkit takes it) before GoogleTest runs. SIGPIPE keeps its
// default action, as in the application, so a write that would raise it ends
// the test.
#include "platform/core/localization.h"

#include <gtest/gtest.h>

#include <clocale>

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    tomelet::setInterfaceLanguage(tomelet::InterfaceLanguage::japanese);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
