// Where a benchmark keeps the data it makes (generated books, models): the
// folder TOMELET_BENCH_DATA names (`make bench` gives one per run and removes
// it), or a private temporary folder of the benchmark's own, removed when the
// benchmark ends. Never the build tree or the source tree, so a read-only
// build can be benchmarked and a run leaves nothing behind.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

namespace tomelet::bench {

class BenchDataFolder {
public:
    // `name` is the benchmark's subfolder; made 0700 with its parents.
    explicit BenchDataFolder(const std::string& name) {
        namespace fs = std::filesystem;
        if (const char* named = std::getenv("TOMELET_BENCH_DATA"); named && *named) {
            path_ = fs::path(named) / name;
        } else {
            const char* tmp = std::getenv("TMPDIR");
            std::string pattern = (fs::path(tmp && *tmp ? tmp : "/tmp") / "tomelet-bench-XXXXXX").string();
            if (!::mkdtemp(pattern.data())) std::abort();
            owned_ = pattern;
            path_ = owned_ / name;
        }
        fs::create_directories(path_);
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::replace);
    }
    ~BenchDataFolder() {
        std::error_code ignored;
        if (!owned_.empty()) std::filesystem::remove_all(owned_, ignored);
    }
    BenchDataFolder(const BenchDataFolder&) = delete;
    BenchDataFolder& operator=(const BenchDataFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path owned_;
    std::filesystem::path path_;
};

} // namespace tomelet::bench
