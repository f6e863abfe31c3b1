#include "embed-sidecar/sidecar_program.h"

#include "embed-sidecar/embedding_contract.h"
#include "embed-sidecar/line_reader.h"
#include "embed-sidecar/model_directory.h"
#include "embed-sidecar/model_preparation.h"
#include "embed-sidecar/runtime_error.h"
#include "embed-sidecar/sidecar_settings.h"
#include "platform/core/english_text.h"
#include "platform/core/text.h"

#include <cerrno>
#include <unistd.h>

namespace tomelet::embed {

namespace {

EmbedResponse makeResponse(std::optional<std::string> id, const std::string& modelID, EmbedOutput output) {
    EmbedResponse response;
    response.id = std::move(id);
    response.provider = "mlx";
    response.model = modelID;
    response.dimension = expectedEmbeddingDimension;
    response.version = std::string(BgeM3EmbeddingContract::version);
    response.embeddings = std::move(output.vectors);
    response.inputs = std::move(output.inputs);
    return response;
}

void writeLine(int fd, const std::string& encoded) {
    writeText(fd, encoded);
    writeText(fd, "\n");
}

// The encoded response line for one request line, or the error line.
std::string answer(const std::string& line, Embedder& embedder, const std::string& modelID) {
    try {
        auto request = json::decode<EmbedRequest>(std::string_view(line));
        EmbedOutput output;
        if (!request.texts.empty()) output = embedder.embed(request.texts);
        return encodeLine(makeResponse(std::move(request.id), modelID, std::move(output)).toJSON());
    } catch (...) {
        auto failure = currentError();
        ErrorResponse error;
        // A JSON reader's message quotes the bytes where it stopped, which may
        // end inside a multibyte character; the line out must stay UTF-8.
        error.error = text::sanitizeUTF8(failure->description());
        try {
            error.id = json::decode<EmbedRequest>(std::string_view(line)).id;
        } catch (...) {
            // Not a request: the answer carries no id.
        }
        return encodeLine(error.toJSON());
    }
}

} // namespace

void writeText(int fd, std::string_view text) {
    while (!text.empty()) {
        auto n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw PosixError(errno, "write");
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

void serveRequests(Embedder& embedder, const std::string& modelID, const ProgramStreams& streams) {
    LineReader reader(streams.input);
    while (auto line = reader.next()) {
        if (text::isBlank(*line)) continue;
        writeLine(streams.output, answer(*line, embedder, modelID));
    }
}

int runSidecar(const std::vector<std::string>& arguments, const Environment& env, const EmbedderFactory& makeEmbedder,
               const ProgramStreams& streams) {
    try {
        const std::string mode = arguments.empty() ? "serve" : arguments.front();
        const std::string modelID = modelIdentifier(env);
        if (mode == "prepare") {
            auto folder = prepareModel(modelID, env, [&](const DownloadProgress& progress) {
                logDownloadProgress(progress, streams.error);
            });
            if (!isCompleteModelDirectory(folder)) {
                throw RuntimeError("downloaded BGE-M3 model is incomplete: " + folder.string());
            }
            writeText(streams.output, folder.string() + "\n");
            return 0;
        }
        // The model loads before the mode word is examined any further.
        auto embedder = makeEmbedder(modelID, env);
        if (mode == "probe") {
            auto output = embedder->embed({"tomelet probe"});
            writeLine(streams.output, encodeLine(makeResponse("probe", modelID, std::move(output)).toJSON()));
            return 0;
        }
        if (mode == "serve") {
            serveRequests(*embedder, modelID, streams);
            return 0;
        }
        throw RuntimeError("unknown mode: " + mode);
    } catch (...) {
        auto failure = currentError();
        try {
            // In English in every locale, as the command line's failure lines: the
            // application quotes this line in what it says.
            writeText(streams.error, "[tomelet-mlx] " + text::sanitizeUTF8(englishDescription(*failure)) + "\n");
        } catch (...) {
            // Nowhere left to report it; the status still tells.
        }
        return 1;
    }
}

} // namespace tomelet::embed
