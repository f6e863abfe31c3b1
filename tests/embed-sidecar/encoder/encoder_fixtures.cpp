/*
 * Supplies the encoder tests with fixture paths, their text lines and a way to run shell commands.
 */
#include "encoder_fixtures.h"

#include "test_support.h"

#include <cstdio>
#include <fstream>
#include <sys/wait.h>

namespace tomelet::testing {

std::filesystem::path encoderFixtures() { return TOMELET_EMBED_FIXTURES; }

std::vector<std::string> tokenizerTestTexts() {
    std::vector<std::string> texts;
    for (const char* name : {"embed-encoder/corpus.txt", "embed-encoder/lines.txt"}) {
        std::ifstream in(testDataPath(name));
        std::string line;
        while (std::getline(in, line)) texts.push_back(line);
    }
    return texts;
}

std::optional<std::string> runCommand(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string out;
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    const int status = ::pclose(pipe);
    // A failed pclose, death by a signal and a non-zero exit all discard the output, so callers
    // never take partial text for a result.
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}

std::string shellQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one
        // added and the quoting reopened: it's becomes 'it'\''s'.
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

} // namespace tomelet::testing
