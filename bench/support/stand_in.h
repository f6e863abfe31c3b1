// What the whole-program benchmarks share: a development stand-in (backend or
// model) started on a free loopback port, and the load average they print
// beside their figures.
#pragma once

#include "platform/process/subprocess.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace tomelet::bench {

inline std::string loadAverage() {
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) < 0) return "unknown";
    char text[64];
    std::snprintf(text, sizeof text, "%.1f %.1f %.1f", load[0], load[1], load[2]);
    return text;
}

// A stand-in on a free loopback port, ended with us (its standard input is
// ours to close).
class StandIn {
public:
    explicit StandIn(std::vector<std::string> arguments) {
        process::Options options;
        options.arguments = std::move(arguments);
        options.standardError = process::Redirect::discard;
        child_ = std::make_unique<process::Subprocess>(options);
        const std::regex listening(R"(listening on (http://127\.0\.0\.1:\d+))");
        while (auto line = child_->readLine(process::Stream::standardOutput, {}, std::chrono::seconds(30))) {
            std::smatch match;
            if (std::regex_search(*line, match, listening)) {
                url_ = match[1];
                return;
            }
        }
        throw std::runtime_error(options.arguments[0] + " did not start");
    }
    const std::string& url() const { return url_; }

private:
    std::unique_ptr<process::Subprocess> child_;
    std::string url_;
};

} // namespace tomelet::bench
