// A benchmark program's main that prints, after the usual table, each figure
// as a ratio to its peer measured in the same run: "figure / peer = 3.2×".
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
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
        for (const auto& run : runs)
            if (!run.error_occurred) perIteration_[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    // The time per iteration of the first run whose name starts with `name`.
    const double* find(const std::string& name) const {
        for (const auto& [runName, time] : perIteration_)
            if (runName == name || runName.rfind(name + "/", 0) == 0) return &time;
        return nullptr;
    }

private:
    std::map<std::string, double> perIteration_;
};

// Runs the benchmarks chosen on the command line, then prints the ratio of
// each (figure, peer) pair that both ran.
inline int runWithPeerRatios(int argc, char** argv, const std::vector<std::pair<std::string, std::string>>& pairs) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    PeerRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const auto& [figure, peer] : pairs) {
        const double* a = reporter.find(figure);
        const double* b = reporter.find(peer);
        if (a && b && *b > 0) std::printf("%s / %s = %.2f×\n", figure.c_str(), peer.c_str(), *a / *b);
    }
    benchmark::Shutdown();
    return 0;
}

} // namespace tomelet::bench
