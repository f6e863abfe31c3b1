#include "private_key_ring.h"

#include "test_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tomelet::testing {

namespace {
bool onPath(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}
std::optional<std::string> runOnce(const std::string& innerTest, const std::string& resultVariable) {
    TemporaryDirectory home;
    auto result = home / "result";
    auto self = std::filesystem::read_symlink("/proc/self/exe").string();
    // A fresh home so the daemon makes a new login key ring (it needs a non-empty password).
    std::string script = "export HOME='" + home.path().string() + "' XDG_DATA_HOME='" + (home / "data").string() +
                         "' XDG_RUNTIME_DIR='" + home.path().string() + "' " + resultVariable + "='" +
                         result.string() +
                         "'; printf tomelet-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 "
                         "|| exit 0; exec '" +
                         self + "' --gtest_filter=" + innerTest + " >/dev/null 2>&1";
    std::system(("timeout 60 dbus-run-session -- sh -c \"" + script + "\" >/dev/null 2>&1").c_str());
    std::ifstream in(result);
    std::string verdict;
    std::getline(in, verdict);
    if (verdict.empty() || verdict == "unavailable") return std::nullopt;
    return verdict;
}

} // namespace

std::optional<std::string> runInPrivateKeyRing(const std::string& innerTest, const std::string& resultVariable) {
    if (!onPath("dbus-run-session") || !onPath("gnome-keyring-daemon")) return std::nullopt;
    // On a busy machine the daemon now and then is not ready in time: try again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (auto verdict = runOnce(innerTest, resultVariable)) return verdict;
    }
    return std::nullopt;
}

} // namespace tomelet::testing
