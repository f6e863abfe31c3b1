/*
 * Undoes in destructors what a test changes, its own folder and one environment variable, and
 * builds the paths of fixtures, programs and scripts from two root macros that default to the
 * working folder.
 */
#include "test_support.h"

#include "platform/core/uuid.h"

#include <cstdlib>

#ifndef TOMELET_SOURCE_DIR
#define TOMELET_SOURCE_DIR "."
#endif
#ifndef TOMELET_BUILD_DIR
#define TOMELET_BUILD_DIR "."
#endif

namespace tomelet::testing {

namespace fs = std::filesystem;

TemporaryDirectory::TemporaryDirectory() {
    path_ = fs::temp_directory_path() / ("tomelet-test-" + makeUUID());
    fs::create_directories(path_);
}

TemporaryDirectory::~TemporaryDirectory() {
    // With an error_code a failed removal is ignored; an exception from a destructor would end the
    // program.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

ScopedEnvironment::ScopedEnvironment(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // Copied before the change, which may overwrite getenv's buffer. A variable that was unset
    // leaves previous_ empty and is unset again later.
    if (const char* old = std::getenv(name_.c_str())) previous_ = old;
    if (value) {
        ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

ScopedEnvironment::~ScopedEnvironment() {
    if (previous_) {
        ::setenv(name_.c_str(), previous_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

fs::path testDataPath(const std::string& name) { return fs::path(TOMELET_SOURCE_DIR) / "tests" / "data" / name; }
fs::path binaryPath(const std::string& program) { return fs::path(TOMELET_BUILD_DIR) / "bin" / program; }
fs::path supportPath(const std::string& name) { return fs::path(TOMELET_SOURCE_DIR) / "tests" / "support" / name; }

} // namespace tomelet::testing
