// Where the progress lines of a run over a stored book go: (completed,
// total, message). The command line's reporter prints them.
#pragma once

#include <cstdint>
#include <string>

namespace tomelet {

class RegenerationProgress {
public:
    virtual ~RegenerationProgress() = default;
    virtual void report(std::int64_t completed, std::int64_t total, const std::string& message) = 0;
};

} // namespace tomelet
