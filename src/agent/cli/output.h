// The command line's output channels: raw text and JSON documents on
// standard output, "tomelet: " diagnostics on standard error, and the exit
// code every failure maps to.
#pragma once

#include "platform/core/error.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <string_view>

namespace tomelet::TomeletAgentCLI {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 64;

// Writes every byte to the descriptor, retrying short writes and EINTR.
// Throws PosixError (EPIPE when the reader went away).
void writeAll(int fd, std::string_view bytes);

// The text's bytes on standard output, nothing added.
void writeStdout(std::string_view text);
// "tomelet: " + text + "\n" on standard error in one piece; never throws.
// Each line of a text that holds line breaks gets the prefix, breaks at its
// end are dropped, and ill-formed UTF-8 comes out as U+FFFD.
void writeDiagnostic(std::string_view text);
// The same, then an empty line and the block as it stands (the usage text
// after an unknown command) and "\n", in the same single write.
void writeDiagnosticAndBlock(std::string_view text, std::string_view block);
// The text on one line: each run of line breaks, with the blanks around it,
// becomes "; " (none at either end). For texts that go into a single
// diagnostic line and into records read line by line.
std::string oneLine(std::string_view text);

// One pretty-printed JSON document (sorted keys, "/" unescaped) and "\n".
// The document is encoded whole before the first byte goes out.
void printJSON(const nlohmann::json& value);
// One compact JSON document on one line and "\n".
void printJSONLine(const nlohmann::json& value);

// 64 for usage and selection errors, 1 for every other error.
int exitCode(const Error& error);

// Reports the exception being handled ("tomelet: " + its description in
// English) and
// returns its exit code. Call only inside a catch block.
int reportCurrentFailure();
int reportFailure(const Error& error);
// The error's text in English whatever the interface language: what the
// command line's failure lines and result issues say.
std::string englishFailureText(const Error& error);

} // namespace tomelet::TomeletAgentCLI
