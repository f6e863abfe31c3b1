#include "agent/cli/output.h"

#include "model/json_writer.h"
#include "model/tomelet_agent_error.h"

#include <cerrno>
#include <string>
#include <unistd.h>

namespace tomelet::TomeletAgentCLI {

void writeAll(int fd, std::string_view bytes) {
    // A pipe may take only part of a large write; keep going until every
    // byte is out so a reader never sees half a document.
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw PosixError(errno, "write");
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void writeStdout(std::string_view text) { writeAll(STDOUT_FILENO, text); }

void writeDiagnostic(std::string_view text) {
    std::string line;
    line.reserve(text.size() + 10);
    line += "tomelet: ";
    line += text;
    line += '\n';
    try {
        writeAll(STDERR_FILENO, line);
    } catch (const Error&) {
        // Standard error itself is gone: nowhere left to say so.
    }
}

void printJSON(const nlohmann::json& value) {
    std::string document = json::write(value, json::WriteOptions{.pretty = true, .escapeSlashes = false});
    document += '\n';
    writeStdout(document);
}

void printJSONLine(const nlohmann::json& value) {
    std::string line = json::write(value, json::WriteOptions{.pretty = false, .escapeSlashes = false});
    line += '\n';
    writeStdout(line);
}

int exitCode(const Error& error) {
    if (const auto* agent = errorAs<TomeletAgentError>(error)) {
        return agent->isUsageError() ? kExitUsage : kExitFailure;
    }
    return kExitFailure;
}

int reportFailure(const Error& error) {
    writeDiagnostic(error.description());
    return exitCode(error);
}

int reportCurrentFailure() {
    auto error = currentError();
    return reportFailure(*error);
}

} // namespace tomelet::TomeletAgentCLI
