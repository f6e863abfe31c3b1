#include "agent/cli/output.h"

#include "model/json_writer.h"
#include "model/tomelet_agent_error.h"
#include "model/json_codec.h"
#include "model/tomelet_error_english.h"
#include "platform/core/english_text.h"
#include "platform/core/text.h"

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

namespace {

bool isLineBreak(char c) { return c == '\n' || c == '\r'; }

void writeDiagnosticBytes(const std::string& bytes) {
    try {
        writeAll(STDERR_FILENO, bytes);
    } catch (const Error&) {
        // Standard error itself is gone: nowhere left to say so.
    }
}

// "tomelet: " before every line of the text, ill-formed bytes (an argument
// echoed back, a child's output) as U+FFFD, line breaks at the end dropped,
// so a reader taking standard error line by line sees only prefixed lines.
std::string diagnosticLines(std::string_view text) {
    const std::string valid = text::sanitizeUTF8(text);
    std::string_view rest = valid;
    while (!rest.empty() && isLineBreak(rest.back())) rest.remove_suffix(1);
    std::string out;
    out.reserve(rest.size() + 10);
    while (true) {
        out += "tomelet: ";
        std::size_t end = 0;
        while (end < rest.size() && !isLineBreak(rest[end])) ++end;
        out += rest.substr(0, end);
        out += '\n';
        if (end == rest.size()) break;
        // "\r\n" is one break.
        end += rest.compare(end, 2, "\r\n") == 0 ? 2 : 1;
        rest.remove_prefix(end);
    }
    return out;
}

} // namespace

void writeDiagnostic(std::string_view text) { writeDiagnosticBytes(diagnosticLines(text)); }

void writeDiagnosticAndBlock(std::string_view text, std::string_view block) {
    std::string bytes = diagnosticLines(text);
    bytes += '\n';
    bytes += block;
    bytes += '\n';
    writeDiagnosticBytes(bytes);
}

std::string oneLine(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (!isLineBreak(text[i])) {
            out += text[i++];
            continue;
        }
        // A run of breaks and the blanks around it become one separator.
        while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
        while (i < text.size() && (isLineBreak(text[i]) || text[i] == ' ' || text[i] == '\t')) ++i;
        if (!out.empty() && i < text.size()) out += "; ";
    }
    return out;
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

std::string englishFailureText(const Error& error) {
    if (const auto* tomelet = dynamic_cast<const TomeletError*>(&error)) return englishDescription(*tomelet);
    if (dynamic_cast<const json::DecodingError*>(&error)) {
        // "<what failed> (<where>: <detail>)": the sentence has an English
        // entry, the place and the detail are the data's own.
        const auto& text = error.description();
        const auto where = text.find(" (");
        if (where != std::string::npos) return englishText(text.substr(0, where)) + text.substr(where);
    }
    return englishDescription(error);
}

int reportFailure(const Error& error) {
    // The command line's own failure line is English in every locale, so
    // a script reads one language; the window keeps the interface language.
    writeDiagnostic(englishFailureText(error));
    return exitCode(error);
}

int reportCurrentFailure() {
    auto error = currentError();
    return reportFailure(*error);
}

} // namespace tomelet::TomeletAgentCLI
