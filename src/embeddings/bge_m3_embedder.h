// The application's side of the embedding program: one child process per
// job, fed request lines of at most 32 texts while its answers are read,
// checked and put back in input order as 1024-value vectors.
#pragma once

#include "embeddings/chunk_embedding.h"
#include "platform/core/environment.h"
#include "platform/core/error.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tomelet {

class BGEM3EmbedderError : public Error {
public:
    static constexpr const char* kDomain = "Tomelet.BGEM3EmbedderError";
    // `programFailed`: the program ended with a failure of its own before
    // answering (not an answer that was refused).
    explicit BGEM3EmbedderError(std::string message, bool programFailed = false);
    const std::string& message() const noexcept { return description(); }
    bool programFailed() const noexcept { return programFailed_; }
    std::shared_ptr<const Error> clone() const override;
    [[noreturn]] void rethrow() const override;

private:
    bool programFailed_ = false;
};

class BGEM3Embedder final : public ChunkEmbedding {
public:
    static constexpr const char* kProgramName = "tomelet-mlx-embed";
    static constexpr std::size_t kTextsPerRequest = 32;
    static constexpr std::size_t kDimension = 1024;
    static constexpr const char* kContractVersion = "bge-m3-xlm-roberta-cls-l2-v2";
    static constexpr const char* kModelName = "mlx-community/bge-m3-mlx-fp16";
    static constexpr std::size_t kErrorTailBytes = 500;
    // How far from 1 a returned vector's L2 norm may be (half-precision
    // models round their normalisation).
    static constexpr double kUnitLengthTolerance = 0.01;

    // One request line.
    struct Request {
        std::string id;  // decimal index of the batch's first text in the job
        std::vector<std::string> texts;
    };

    // A program that writes nothing for this long is ended and the job fails.
    // The sidecar answers every 32 texts, and a batch takes seconds, not
    // minutes. A first run's model download writes progress only per file, so
    // the limit applies once the model is in the cache; until then a stalled
    // download is ended by the program's own idle time-out on each transfer.
    static constexpr std::chrono::seconds kSilenceLimit{900};

    explicit BGEM3Embedder(std::filesystem::path executableURL, std::chrono::seconds silenceLimit = kSilenceLimit)
        : executableURL_(std::move(executableURL)), silenceLimit_(silenceLimit) {}

    // The program next to the running executable, when it may be executed.
    static std::optional<BGEM3Embedder> locate();
    // Where the program keeps its model ("Models/hub" in the data folder),
    // created when missing. Throws FileError.
    static std::filesystem::path modelCacheDirectory(const Environment& env = Environment::process());
    // One job: starts the program, writes the requests while reading the
    // answers, waits for its exit and checks everything. Blocks. When `stop`
    // fires the program's group is ended (SIGTERM, SIGKILL after the grace)
    // and CancellationError thrown; a program silent for `silenceLimit` is
    // ended and fails naming the limit.
    static std::vector<EmbeddingVector> runHelper(const std::filesystem::path& executable,
                                                  const std::filesystem::path& modelDirectory,
                                                  const std::vector<std::string>& texts,
                                                  const Environment& env = Environment::process(),
                                                  std::stop_token stop = {},
                                                  std::optional<std::chrono::seconds> silenceLimit = std::nullopt);
    // Whether the model's snapshot is in the cache folder, so that the
    // program downloads nothing.
    static bool modelIsCached(const std::filesystem::path& modelDirectory);

    // An empty list returns at once, without a process or a model folder.
    std::vector<EmbeddingVector> embed(const std::vector<std::string>& texts, std::stop_token stop = {}) const override;

    const std::filesystem::path& executableURL() const { return executableURL_; }

private:
    std::filesystem::path executableURL_;
    std::chrono::seconds silenceLimit_;
};

} // namespace tomelet
