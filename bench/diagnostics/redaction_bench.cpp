// Redaction of adversarial texts of 256 KiB to 1 MiB: the shapes that make
// backtracking regular expressions take quadratic or worse time. The scanners
// are linear, so the bytes per second stay the same as the text grows.
#include "diagnostics/redaction.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

std::string repeatedTo(const std::string& piece, std::size_t size) {
    std::string out;
    out.reserve(size + piece.size());
    while (out.size() < size) out += piece;
    out.resize(size);
    return out;
}

void redactRepeated(benchmark::State& state, const std::string& piece) {
    const std::string text = repeatedTo(piece, static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(tomelet::redactSensitiveText(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

} // namespace

#define TOMELET_REDACTION_BENCH(label, piece)                                        \
    BENCHMARK_CAPTURE(redactRepeated, label, std::string(piece))                     \
        ->Arg(256 << 10)->Arg(512 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond)

TOMELET_REDACTION_BENCH(at_signs, "@");
TOMELET_REDACTION_BENCH(local_parts, "a.a@");
TOMELET_REDACTION_BENCH(domain_without_tld, "a@b-c-d-e-f-g-h-i-j");
TOMELET_REDACTION_BENCH(digit_runs, "1 - ");
TOMELET_REDACTION_BENCH(short_digit_groups, "12345678 x ");
TOMELET_REDACTION_BENCH(jwt_starts, "eyJ-");
TOMELET_REDACTION_BENCH(jwt_two_segments, "eyJabc.def ");
TOMELET_REDACTION_BENCH(bearer_words, "Bearer ");
TOMELET_REDACTION_BENCH(basic_words, "basic ");
TOMELET_REDACTION_BENCH(pem_markers, "-----BEGIN ");
TOMELET_REDACTION_BENCH(query_names, "?sig=&token");
TOMELET_REDACTION_BENCH(home_prefixes, "/home/");
TOMELET_REDACTION_BENCH(home_path_with_blanks, "/home/taro/a b c d e f ");
TOMELET_REDACTION_BENCH(api_key_prefixes, "sk-sk_live_ghp_");
TOMELET_REDACTION_BENCH(mixed, "Bearer x /Users/a/b.pdf a@b.co 0123456789 eyJa.b.c ?sig=1& ");
