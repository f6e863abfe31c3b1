// The embedding program's entry: mode choice, start-up order, the serve loop
// that answers every non-blank request line with one response line, the
// probe, and the fatal-error exit.
#pragma once

#include "embed-sidecar/embedder.h"
#include "platform/core/environment.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tomelet::embed {

// Creates the embedder for a model identifier; throws when loading fails.
using EmbedderFactory = std::function<std::unique_ptr<Embedder>(const std::string& modelID, const Environment&)>;

struct ProgramStreams {
    int input = 0;
    int output = 1;
    int error = 2;
};

// Writes every byte of `text` to `fd`; throws PosixError.
void writeText(int fd, std::string_view text);

// Answers request lines from `streams.input` until its end. Each response is
// one compact JSON line, written whole and flushed before the next request is
// handled. Throws only when a response can't be written at all.
void serveRequests(Embedder& embedder, const std::string& modelID, const ProgramStreams& streams);

// The whole program: `arguments` excludes the program name. Returns the exit
// status; any error that escapes is written as "[tomelet-mlx] <description>"
// to the error stream and gives 1.
int runSidecar(const std::vector<std::string>& arguments, const Environment& env, const EmbedderFactory& makeEmbedder,
               const ProgramStreams& streams = {});

} // namespace tomelet::embed
