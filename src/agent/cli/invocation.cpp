/*
 * Sorts the command's words into a command, an optional subcommand, flags and options with values,
 * then hands the options back as text, integers or UUIDs. The parser goes left to right, and a
 * dashed word outside the fixed flag set takes the next word as its value. Option names aren't
 * checked against a list here. The typed readers all go through option(), and bad input is
 * reported by throwing invalidArguments.
 */
#include "agent/cli/invocation.h"

#include "model/tomelet_agent_error.h"
#include "platform/core/uuid.h"

#include <charconv>

namespace tomelet::TomeletAgentCLI {

// Names stand without their dashes. Adding one here means that the parser no longer takes a value
// after it.
const std::set<std::string>& flagNames() {
    static const std::set<std::string> names{
        "all", "clear-finished", "force", "local-only", "no-figures", "follow",
        "markdown", "dry-run", "prune-failed", "resume", "skip-v2",
    };
    return names;
}

namespace {

// Both dashes are needed, so "-5" is not an option word and can serve as the value of the option
// before it.
bool startsWithDashes(const std::string& word) { return word.size() >= 2 && word[0] == '-' && word[1] == '-'; }

bool isBooksSubcommand(const std::string& word) {
    return word == "regenerate" || word == "relayout" || word == "restructure" || word == "refigure" ||
           word == "reembed";
}

} // namespace

Invocation parseInvocation(const std::vector<std::string>& arguments) {
    Invocation invocation;
    // Without this return, front() would be called on an empty vector.
    if (arguments.empty()) return invocation;
    invocation.command = arguments.front();
    const bool isLibrary = invocation.command == "library";
    const bool isFigures = invocation.command == "figures";
    const bool isBooks = invocation.command == "books";
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        if (startsWithDashes(word)) {
            std::string name = word.substr(2);
            if (flagNames().count(name)) {
                invocation.flags.insert(name);
                continue;
            }
            // A dashed word is never taken as a value: "--pages --force" fails for pages instead
            // of swallowing the flag.
            if (i + 1 >= arguments.size() || startsWithDashes(arguments[i + 1])) {
                throw TomeletAgentError::invalidArguments("Missing value for --" + name);
            }
            // The increment steps over the value, so the loop doesn't meet it again as a
            // positional word.
            const std::string& value = arguments[++i];
            // The last value wins here, while repeatedOptions keeps them in order: "--x A --x B"
            // leaves B here and A, B there.
            invocation.options[name] = value;
            invocation.repeatedOptions[name].push_back(value);
            continue;
        }
        if (isLibrary && word == "list") continue;
        if (isFigures && (word == "search" || word == "generate")) {
            if (invocation.subcommand) throw TomeletAgentError::invalidArguments("Only one figures subcommand can be used");
            invocation.subcommand = word;
            continue;
        }
        // A second books subcommand fails this test and falls through to the positional error
        // below.
        if (isBooks && isBooksSubcommand(word) && !invocation.subcommand) {
            invocation.subcommand = word;
            continue;
        }
        throw TomeletAgentError::invalidArguments("Unexpected positional argument: " + word);
    }
    return invocation;
}

std::optional<std::string> Invocation::option(const std::string& name) const {
    auto it = options.find(name);
    if (it == options.end()) return std::nullopt;
    return it->second;
}

std::string Invocation::requiredOption(const std::string& name) const {
    auto value = option(name);
    // An empty value counts as absent here, though option() returns it as it is.
    if (!value || value->empty()) throw TomeletAgentError::invalidArguments("--" + name + " is required");
    return *value;
}

std::int64_t Invocation::intOption(const std::string& name, std::int64_t fallback, std::int64_t minimum,
                                   std::int64_t maximum) const {
    auto value = option(name);
    // The fallback is returned without a range check, so it may lie outside minimum and maximum.
    if (!value) return fallback;
    const auto rangeError = [&] {
        return TomeletAgentError::invalidArguments("--" + name + " must be in " + std::to_string(minimum) + "..." +
                                                   std::to_string(maximum));
    };
    std::string_view text = *value;
    // from_chars takes a minus sign but not a plus sign.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        // Once the plus is removed, "+-5" would otherwise be read as -5.
        if (!text.empty() && text.front() == '-') throw rangeError();
    }
    // Catches both an empty value and a lone "+".
    if (text.empty()) throw rangeError();
    std::int64_t number = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // Overflow sets the error, and trailing text shows in the end pointer: "12x" parses as 12 but
    // stops at the x, so it is refused.
    if (error != std::errc() || end != text.data() + text.size()) throw rangeError();
    if (number < minimum || number > maximum) throw rangeError();
    return number;
}

std::optional<std::string> Invocation::uuidOption(const std::string& name) const {
    auto value = option(name);
    if (!value) return std::nullopt;
    if (!isUUID(*value)) throw TomeletAgentError::invalidArguments("--" + name + " must be a UUID");
    std::string upper = *value;
    // Gives an id one spelling however it was typed: "3fa8" becomes "3FA8". Only a to f are
    // changed, whatever the locale.
    for (char& c : upper) {
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
}

std::string Invocation::requiredUUIDOption(const std::string& name) const {
    auto value = uuidOption(name);
    // Only an absent option gets here; a malformed one has already thrown in uuidOption.
    if (!value) throw TomeletAgentError::invalidArguments("--" + name + " is required");
    return *value;
}

} // namespace tomelet::TomeletAgentCLI
