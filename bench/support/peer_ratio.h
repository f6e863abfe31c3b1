// A benchmark program's main that prints, after the usual table, each figure
// as a ratio to its peer measured in the same run: "figure / peer = 3.2×".
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace tomelet::bench {

class PeerRatioReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal, as the library's own reporter: a log file
    // or a pipe gets the plain table.
    PeerRatioReporter() : ConsoleReporter(::isatty(::fileno(stdout)) ? OO_ColorTabular : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        // Each repetition is a run of its own; the aggregates the library
        // adds (mean, median, deviation) are left out, so a ratio is made
        // of the repetitions' medians and not of whichever came last.
        for (const auto& run : runs)
            if (!run.error_occurred && run.run_type == Run::RT_Iteration)
                repetitions_[run.benchmark_name()].push_back(run.GetAdjustedRealTime());
        ConsoleReporter::ReportRuns(runs);
    }
    // The median time per iteration of the first benchmark whose name is
    // `name` or starts with `name/`.
    std::optional<double> find(const std::string& name) const {
        for (const auto& [runName, times] : repetitions_)
            if (runName == name || runName.rfind(name + "/", 0) == 0) return median(times);
        return std::nullopt;
    }

    static double median(std::vector<double> times) {
        std::sort(times.begin(), times.end());
        const std::size_t n = times.size();
        return n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
    }

private:
    std::map<std::string, std::vector<double>> repetitions_;
};

// Runs the benchmarks chosen on the command line, then prints the ratio of
// each (figure, peer) pair that both ran.
inline int runWithPeerRatios(int argc, char** argv, const std::vector<std::pair<std::string, std::string>>& pairs) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    PeerRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const auto& [figure, peer] : pairs) {
        const auto a = reporter.find(figure);
        const auto b = reporter.find(peer);
        if (a && b && *b > 0) std::printf("%s / %s = %.2f×\n", figure.c_str(), peer.c_str(), *a / *b);
    }
    benchmark::Shutdown();
    return 0;
}

} // namespace tomelet::bench
