// Encoder throughput: tokens per second of the XLM-RoBERTa encoder on a
// full-size random model (24 layers, hidden 1024, 16 heads, intermediate
// 4096) at batch sizes 1, 8 and 32 and lengths 128 and 512, beside the same
// model run by PyTorch on the same number of threads, and peak memory.
//
// The model is generated into the benchmark's data folder (TOMELET_BENCH_DATA
// keeps it between runs; otherwise a temporary folder). Threads: the linear
// algebra library's count (OPENBLAS_NUM_THREADS, else all cores); PyTorch is
// given the same. Set TOMELET_BENCH_SHAPES (e.g. "1:128,8:512") to run fewer.
#include "bench_data_folder.h"
#include "embed-sidecar/encoder/tensor.h"
#include "embed-sidecar/encoder/xlm_roberta_model.h"

#include <simdjson.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace tomelet;

namespace {

// The product batch * length is the number of tokens one run handles, and every rate below is
// computed from it: 8 by 512 is 4096 tokens.
struct Shape {
    std::size_t batch, length;
};

// Splits the list at commas and each item at its colon, so "8:512" becomes batch 8, length 512. A
// variable that is set but empty gives no shapes at all, and std::stoul throws on an item that
// doesn't start with a number.
std::vector<Shape> shapes() {
    std::vector<Shape> out;
    const char* chosen = std::getenv("TOMELET_BENCH_SHAPES");
    std::stringstream list(chosen ? chosen : "1:128,8:128,32:128,1:512,8:512,32:512");
    for (std::string item; std::getline(list, item, ',');) {
        const auto colon = item.find(':');
        out.push_back({std::stoul(item.substr(0, colon)), std::stoul(item.substr(colon + 1))});
    }
    return out;
}

// Collects the command's standard output; its error output still goes to the terminal. The exit
// status is dropped and a failed popen gives an empty string, so the caller has to judge success
// by the text itself.
std::string run(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

// Reads the kernel's high-water mark of this process's resident memory. The substring starts after
// the six characters of "VmHWM:", and std::stol skips the blanks and stops before the unit. Gives
// 0 where the file or the line is missing.
long peakResidentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

struct Inputs {
    IntMatrix ids, positions, types, mask;
};

// Fills row-major matrices: the value for row r, column c sits at r * length + c. The types matrix
// keeps the zeros it is assigned here.
Inputs randomInputs(Shape s, std::size_t vocabulary, std::mt19937& rng) {
    Inputs in;
    for (IntMatrix* m : {&in.ids, &in.positions, &in.types, &in.mask}) {
        m->rows = s.batch;
        m->cols = s.length;
        m->values.assign(s.batch * s.length, 0);
    }
    // Random ids start at 4, so 0 and 2 appear just where they are placed below: 0 in the first
    // column and 2 in the last. A row of length 128 is 0, then 126 random ids, then 2, with
    // positions 2 to 129.
    std::uniform_int_distribution<std::int64_t> token(4, std::int64_t(vocabulary) - 1);
    for (std::size_t r = 0; r < s.batch; ++r) {
        for (std::size_t c = 0; c < s.length; ++c) {
            const std::size_t i = r * s.length + c;
            in.ids.values[i] = c == 0 ? 0 : c + 1 == s.length ? 2 : token(rng);
            in.positions.values[i] = std::int64_t(c) + 2;
            // All ones means no padding, so batch * length counts real tokens and the rates aren't
            // inflated by masked positions.
            in.mask.values[i] = 1;
        }
    }
    return in;
}

// Mean wall-clock seconds of one call. The first call is left out of the mean; its duration just
// decides how many calls are measured.
template <class F>
double secondsPerRun(F&& f) {
    using Clock = std::chrono::steady_clock;
    auto start = Clock::now();
    f();  // warm-up
    const double once = std::chrono::duration<double>(Clock::now() - start).count();
    // Aims at about four seconds of measuring, within 1 to 10 calls: a warm-up of 0.9 s gives
    // ceil(4.44) = 5 calls, 0.1 s gives 40, cut to 10, and 6 s gives 1. The floor of 1e-3 keeps
    // the division and the cast to int in range.
    const int repetitions = std::max(1, std::min(10, int(std::ceil(4.0 / std::max(once, 1e-3)))));
    start = Clock::now();
    for (int i = 0; i < repetitions; ++i) f();
    return std::chrono::duration<double>(Clock::now() - start).count() / repetitions;
}

} // namespace

int main() {
    // Declared first so that it is destroyed last: a temporary folder is deleted by its
    // destructor, which must not happen while the model is still in use.
    const tomelet::bench::BenchDataFolder data("embed-sidecar");
    const std::filesystem::path folder = data.path() / "xlm-roberta-large-random";
    const std::string scripts = TOMELET_BENCH_SCRIPTS;
    // The presence of config.json stands for a complete model, so a folder kept from an earlier
    // run skips the generator.
    if (!std::filesystem::exists(folder / "config.json")) {
        std::cout << "generating the full-size random model in " << folder << " …" << std::endl;
        if (std::system(("/usr/bin/python3 '" + scripts + "/make_full_model.py' '" + folder.string() + "'").c_str()) != 0) {
            std::cerr << "could not generate the model" << std::endl;
            return 1;
        }
    }
    // Passed on to the PyTorch script, so both sides compute with the same number of threads.
    const std::size_t threads = computeThreadCount();
    const auto list = shapes();

    auto model = XLMRobertaModel::load(folder);
    // A fixed seed gives the same token ids on every run with the same list of shapes.
    std::mt19937 rng(1);
    // A torchTokensPerSecond of 0 means "not measured"; the printing below relies on that.
    struct Result {
        Shape shape;
        double firstTokenSeconds = 0, allPositionsSeconds = 0, torchTokensPerSecond = 0;
    };
    std::vector<Result> results;
    std::string torchVersion = "unavailable";
    // Why the reference is missing and how to get it, said once.
    std::string torchMissing;
    double torchPeak = 0;
    // The parsed values point into the parser's own buffers, which the next parse reuses. That is
    // why the strings taken from them are copied into std::string.
    simdjson::dom::parser parser;
    // Each shape runs here and then in PyTorch right away, so both see the
    // machine in the same state.
    for (auto s : list) {
        const Inputs in = randomInputs(s, model->config().vocabularySize, rng);
        Result r{s};
        // Both calls get the same inputs. The PyTorch ratio uses the second, since the reference
        // also computes every position.
        r.firstTokenSeconds = secondsPerRun([&] { model->firstTokenStates(in.ids, in.positions, in.types, in.mask); });
        r.allPositionsSeconds = secondsPerRun([&] { model->forward(in.ids, in.positions, in.types, in.mask); });
        std::cout << "  ours batch " << s.batch << " length " << s.length << ": "
                  << double(s.batch * s.length) / r.allPositionsSeconds << " tokens/s" << std::endl;
        const std::string torchJSON = run("/usr/bin/python3 '" + scripts + "/torch_reference.py' '" +
                                          folder.string() + "' " + std::to_string(threads) + " " +
                                          std::to_string(s.batch) + ":" + std::to_string(s.length));
        simdjson::dom::object torch;
        // simdjson's get returns an error code, so the negation means success. Empty or non-JSON
        // output skips the block and leaves this shape unmeasured.
        if (!parser.parse(torchJSON).get(torch)) {
            std::string_view version;
            if (!torch["torch"].get(version)) torchVersion = std::string(version);
            std::string_view skipped;
            if (!torch["skipped"].get(skipped)) torchMissing = std::string(skipped);
            simdjson::dom::array runs;
            if (!torch["runs"].get(runs)) {
                for (auto entry : runs) {
                    if (entry["tokensPerSecond"].get(r.torchTokensPerSecond)) r.torchTokensPerSecond = 0;
                }
            }
            // Every shape starts a new Python process with its own peak, so the largest one is
            // kept.
            std::int64_t peak = 0;
            if (!torch["peakResidentBytes"].get(peak)) torchPeak = std::max(torchPeak, double(peak));
        }
        if (r.torchTokensPerSecond > 0) {
            std::cout << "  pytorch batch " << s.batch << " length " << s.length << ": " << r.torchTokensPerSecond
                      << " tokens/s" << std::endl;
        } else {
            std::cout << "  pytorch batch " << s.batch << " length " << s.length << ": not measured" << std::endl;
        }
        results.push_back(r);
    }
    // Read after the last shape, so it covers loading the model and all runs. The Python processes
    // aren't part of it.
    const long oursPeak = peakResidentKiB();

    std::printf("\nXLM-RoBERTa encoder, 24 layers, hidden 1024, fp16 weights widened to fp32, %zu threads\n", threads);
    if (torchMissing.empty()) {
        std::printf("PyTorch %s, eager attention, fp32\n\n", torchVersion.c_str());
    } else {
        std::printf("no PyTorch reference: %s\n\n", torchMissing.c_str());
    }
    std::printf("%6s %7s %16s %16s %16s %8s\n", "batch", "length", "ours first-tok", "ours all pos", "pytorch", "ratio");
    for (const auto& r : results) {
        const double tokens = double(r.shape.batch * r.shape.length);
        // For 4096 tokens, 2 s per run gives 2048 tokens/s; against 1024 from PyTorch the ratio is
        // 2.00x.
        const double first = tokens / r.firstTokenSeconds, all = tokens / r.allPositionsSeconds;
        if (r.torchTokensPerSecond > 0) {
            std::printf("%6zu %7zu %14.0f/s %14.0f/s %14.0f/s %7.2fx\n", r.shape.batch, r.shape.length, first, all,
                        r.torchTokensPerSecond, all / r.torchTokensPerSecond);
        } else {
            std::printf("%6zu %7zu %14.0f/s %14.0f/s %16s %8s\n", r.shape.batch, r.shape.length, first, all, "-", "-");
        }
    }
    std::printf("\nratio: ours over PyTorch, both computing every position (above 1 is faster)\n");
    // Our peak is in KiB and PyTorch's in bytes, hence the different divisors to reach MiB.
    std::printf("peak resident memory: ours %.0f MiB", double(oursPeak) / 1024.0);
    if (torchPeak > 0) std::printf(", PyTorch %.0f MiB", torchPeak / 1048576.0);
    std::printf("\n");
    return 0;
}
