// Helpers every test may use: a temporary folder per test and a scoped
// environment variable.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tomelet::testing {

// A fresh folder removed at the end of the scope.
class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Sets (or unsets, with nullopt) a variable of this process until the scope ends.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, std::optional<std::string> value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// tests/data/<name> in the source tree.
std::filesystem::path testDataPath(const std::string& name);
// The build tree's folder of programs (bin/).
std::filesystem::path binaryPath(const std::string& program);
// tests/support/<name> in the source tree (fake peers written as scripts).
std::filesystem::path supportPath(const std::string& name);

} // namespace tomelet::testing
