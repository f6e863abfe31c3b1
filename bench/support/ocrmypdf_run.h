// ocrmypdf run as the OCR benchmarks' peer: one file, as many jobs as the
// benchmark gives, its output into `out`.
#pragma once

#include "model/tomelet_error.h"
#include "platform/process/subprocess.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace tomelet::bench {

// Runs ocrmypdf with `options` (languages, mode) on `pdf`; false, with the
// measurement ended with an error, when it is not installed or failed.
inline bool runOcrmypdf(benchmark::State& state, std::vector<std::string> options, int jobs, const std::string& pdf,
                        const std::string& out) {
    process::Options run;
    run.arguments = {"ocrmypdf", "-q"};
    run.arguments.insert(run.arguments.end(), options.begin(), options.end());
    // ocrmypdf gives up on a page's OCR after 180 s by default and still
    // succeeds, the page left without text: on a busy machine its figure
    // would then be the time to give up, not to recognise.
    for (std::string argument : {"--tesseract-timeout", "3600", "-j"}) run.arguments.push_back(argument);
    run.arguments.push_back(std::to_string(jobs));
    run.arguments.push_back(pdf);
    run.arguments.push_back(out);
    run.standardInput = process::Redirect::discard;
    process::RunResult result;
    try {
        result = process::run(run);
    } catch (const Error&) {
        state.SkipWithError("ocrmypdf is not installed (scripts/install-deps scripts/debian-packages-bench.txt installs it)");
        return false;
    }
    if (!result.status.success()) {
        state.SkipWithError(("ocrmypdf failed: " + result.standardError).c_str());
        return false;
    }
    return true;
}

} // namespace tomelet::bench
