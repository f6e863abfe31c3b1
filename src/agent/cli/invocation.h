// The agent command line's argument grammar: a command word, an optional
// subcommand word, options as two arguments ("--name value") and eleven
// value-less flags, in any order. "=" is never a separator.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tomelet::TomeletAgentCLI {

struct Invocation {
    std::string command = "help";
    std::optional<std::string> subcommand;
    std::map<std::string, std::string> options;                     // last value
    std::map<std::string, std::vector<std::string>> repeatedOptions; // every value, in order
    std::set<std::string> flags;

    bool hasFlag(const std::string& name) const { return flags.count(name) > 0; }
    // The last value, verbatim (an empty value is an empty string).
    std::optional<std::string> option(const std::string& name) const;
    // Throws "--name is required" when absent or empty; blanks pass.
    std::string requiredOption(const std::string& name) const;
    // `fallback` when absent (not range-checked); else a decimal integer
    // (optional "+" or "-", digits only) within minimum...maximum, or
    // "--name must be in minimum...maximum".
    std::int64_t intOption(const std::string& name, std::int64_t fallback, std::int64_t minimum,
                           std::int64_t maximum) const;
    // An RFC 4122 UUID in either case, returned in upper case; throws
    // "--name must be a UUID".
    std::optional<std::string> uuidOption(const std::string& name) const;
    std::string requiredUUIDOption(const std::string& name) const;
};

// The value-less flags.
const std::set<std::string>& flagNames();

// Throws TomeletAgentError::invalidArguments with the first fault.
Invocation parseInvocation(const std::vector<std::string>& arguments);

} // namespace tomelet::TomeletAgentCLI
