#include "embeddings/bge_m3_embedder.h"

#include "diagnostics/redaction.h"
#include "model/json_codec.h"
#include "model/json_writer.h"
#include "platform/core/files.h"
#include "platform/core/localization.h"
#include "platform/core/storage_paths.h"
#include "platform/core/text.h"
#include "platform/process/subprocess.h"

#include <unistd.h>

#include <cmath>
#include <map>

namespace tomelet {

namespace fs = std::filesystem;

BGEM3EmbedderError::BGEM3EmbedderError(std::string message, bool programFailed)
    : Error("BGEM3EmbedderError", kDomain, 1, std::move(message)), programFailed_(programFailed) {}
std::shared_ptr<const Error> BGEM3EmbedderError::clone() const { return std::make_shared<BGEM3EmbedderError>(*this); }
void BGEM3EmbedderError::rethrow() const { throw *this; }

namespace {

const std::string kProgram = BGEM3Embedder::kProgramName;

std::string requestLines(const std::vector<std::string>& texts) {
    std::string input;
    for (std::size_t start = 0; start < texts.size(); start += BGEM3Embedder::kTextsPerRequest) {
        const std::size_t end = std::min(start + BGEM3Embedder::kTextsPerRequest, texts.size());
        json::Json request = json::Json::object();
        request["id"] = std::to_string(start);
        request["texts"] = std::vector<std::string>(texts.begin() + static_cast<std::ptrdiff_t>(start),
                                                    texts.begin() + static_cast<std::ptrdiff_t>(end));
        try {
            input += json::write(request);
        } catch (const nlohmann::json::exception& e) {
            throw json::EncodingError("texts", e.what());
        }
        input += '\n';
    }
    return input;
}

// The last bytes of the program's standard error, as text without the line
// break (or blanks) it ends with; a character cut at the front becomes a
// replacement character.
std::string errorTail(const std::string& standardError) {
    const std::size_t n = std::min(standardError.size(), BGEM3Embedder::kErrorTailBytes);
    return text::trimmed(redactOutsideText(std::string_view(standardError).substr(standardError.size() - n)));
}

struct Answer {
    std::optional<std::string> id;
    std::optional<std::string> version;
    std::optional<std::int64_t> dimension;
    std::optional<std::vector<EmbeddingVector>> embeddings;
    std::optional<std::string> error;
};

// Reads one answer line; members it doesn't name are ignored. A line that
// isn't an object of this form throws the decoder's error.
Answer decodeAnswer(std::string_view line) {
    const json::Json value = json::parse(line);
    const json::Reader reader(value);
    reader.requireObject();
    Answer answer;
    answer.id = reader.optional<std::string>("id");
    answer.version = reader.optional<std::string>("version");
    answer.dimension = reader.optional<std::int64_t>("dimension");
    answer.error = reader.optional<std::string>("error");
    if (auto embeddings = reader.optionalMember("embeddings")) {
        // Read directly: a book's answers hold millions of numbers.
        const json::Json& list = embeddings->json();
        if (!list.is_array()) embeddings->fail(json::DecodingError::Kind::typeMismatch, "expected array");
        std::vector<EmbeddingVector> vectors;
        vectors.reserve(list.size());
        for (const auto& vector : list) {
            if (!vector.is_array()) embeddings->fail(json::DecodingError::Kind::typeMismatch, "expected array");
            EmbeddingVector values;
            values.reserve(vector.size());
            for (const auto& number : vector) {
                if (!number.is_number()) embeddings->fail(json::DecodingError::Kind::typeMismatch, "expected number");
                values.push_back(number.get<double>());
            }
            vectors.push_back(std::move(values));
        }
        answer.embeddings = std::move(vectors);
    }
    return answer;
}

bool isUnitLength(const EmbeddingVector& vector) {
    double sum = 0;
    for (double v : vector) sum += v * v;
    return std::isfinite(sum) && std::abs(std::sqrt(sum) - 1.0) <= BGEM3Embedder::kUnitLengthTolerance;
}

bool isAcceptable(const Answer& answer) {
    if (!answer.id || !answer.embeddings || answer.version != BGEM3Embedder::kContractVersion ||
        answer.dimension != static_cast<std::int64_t>(BGEM3Embedder::kDimension)) {
        return false;
    }
    // The dimension member alone proves nothing: every vector must have it,
    // and be of unit length as the contract promises (an all-zero or
    // overflowing vector would rank every chunk alike).
    for (const auto& vector : *answer.embeddings) {
        if (vector.size() != BGEM3Embedder::kDimension || !isUnitLength(vector)) return false;
    }
    return true;
}

} // namespace

std::optional<BGEM3Embedder> BGEM3Embedder::locate() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec || self.empty()) return std::nullopt;
    const fs::path candidate = self.parent_path() / kProgram;
    if (!fs::is_regular_file(candidate, ec) || ::access(candidate.c_str(), X_OK) != 0) return std::nullopt;
    return BGEM3Embedder(candidate);
}

fs::path BGEM3Embedder::modelCacheDirectory(const Environment& env) {
    const fs::path folder = storage::applicationSupportDirectory(env) / "Models" / "hub";
    files::createDirectories(folder);
    return folder;
}

std::vector<EmbeddingVector> BGEM3Embedder::runHelper(const fs::path& executable, const fs::path& modelDirectory,
                                                      const std::vector<std::string>& texts, const Environment& env,
                                                      std::stop_token stop,
                                                      std::optional<std::chrono::seconds> silenceLimit) {
    auto environment = env.all();
    environment["HF_HUB_CACHE"] = modelDirectory.string();
    const std::string input = requestLines(texts);

    process::Options options;
    options.arguments = {executable.string(), "serve"};
    options.environment = std::move(environment);
    // The input is written while both outputs are read, so answers larger
    // than a pipe's buffer never stall the program. A program that stops
    // reading early only loses the rest of its input: its exit status and
    // answers decide the outcome.
    if (silenceLimit) options.silenceLimit = *silenceLimit;
    process::Subprocess child(std::move(options), stop);
    const auto output = child.communicate(input);
    if (child.termination() == process::Termination::silenceLimit) {
        throw BGEM3EmbedderError(kProgram + " was ended after writing nothing for " +
                                 std::to_string(silenceLimit->count()) + " s: " + errorTail(output.standardError));
    }

    const std::string tail = errorTail(output.standardError);
    if (!output.status.success()) {
        const int status = output.status.exited() ? output.status.code : output.status.signal;
        throw BGEM3EmbedderError(kProgram + " exited with " + std::to_string(status) + ": " + tail, true);
    }

    std::map<std::string, std::vector<EmbeddingVector>> answered;
    std::string_view rest = output.standardOutput;
    while (!rest.empty()) {
        const std::size_t newline = rest.find('\n');
        const std::string_view line = rest.substr(0, newline);
        rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
        if (line.empty()) continue;
        Answer answer = decodeAnswer(line);
        if (answer.error) throw BGEM3EmbedderError(kProgram + " failed: " + redactOutsideText(*answer.error), true);
        if (!isAcceptable(answer)) throw BGEM3EmbedderError(kProgram + " returned an unexpected response");
        answered[*answer.id] = std::move(*answer.embeddings);
    }

    std::vector<EmbeddingVector> vectors;
    vectors.reserve(texts.size());
    for (std::size_t start = 0; start < texts.size(); start += kTextsPerRequest) {
        const std::size_t expected = std::min(kTextsPerRequest, texts.size() - start);
        auto found = answered.find(std::to_string(start));
        if (found == answered.end() || found->second.size() != expected) {
            throw BGEM3EmbedderError(kProgram + " returned fewer vectors than requested: " + tail);
        }
        for (auto& vector : found->second) vectors.push_back(std::move(vector));
    }
    return vectors;
}

bool BGEM3Embedder::modelIsCached(const fs::path& modelDirectory) {
    // The hub cache's layout: refs/main names the commit whose snapshot
    // folder holds the files.
    const fs::path repository = modelDirectory / "models--mlx-community--bge-m3-mlx-fp16";
    std::error_code ec;
    if (!fs::is_regular_file(repository / "refs" / "main", ec)) return false;
    std::string commit;
    try {
        commit = text::trimmed(files::readFile(repository / "refs" / "main"));
    } catch (const Error&) {
        return false;
    }
    if (commit.empty() || commit.find('/') != std::string::npos || commit == "." || commit == "..") return false;
    const fs::path snapshot = repository / "snapshots" / commit;
    return fs::is_directory(snapshot, ec) && !fs::is_empty(snapshot, ec);
}

std::vector<EmbeddingVector> BGEM3Embedder::embed(const std::vector<std::string>& texts, std::stop_token stop) const {
    if (texts.empty()) return {};
    const fs::path models = modelCacheDirectory();
    std::optional<std::chrono::seconds> silence;
    const bool cached = modelIsCached(models);
    if (cached) silence = silenceLimit_;
    try {
        return runHelper(executableURL_, models, texts, Environment::process(), stop, silence);
    } catch (const BGEM3EmbedderError& error) {
        // An answer that was refused is the program's fault, not the model's.
        if (cached || !error.programFailed()) throw;
        // Without the model the program first fetches it: the failure says
        // that first, then what the program said (the host it missed, say).
        throw BGEM3EmbedderError(
            localizedFormat("埋め込みモデル（%@）がまだありません。初めて使うときにモデルハブから取得するので、インターネットに接続してからもう一度実行してください。",
                            {std::string(kModelName)}) +
                " — " + error.message(),
            true);
    }
}

} // namespace tomelet
