/*
 * Checks how command-line words become a command, subcommand, options and flags, and how the typed
 * accessors then read the option values. Tests call parseInvocation on a word list and either
 * inspect the Invocation it returns or pass a lambda to failure(), which turns a thrown
 * TomeletAgentError into its message. Grammar errors surface from the parse itself, while a
 * missing, malformed or out-of-range value surfaces only when an accessor such as intOption or
 * uuidOption asks for it. The message texts are compared exactly, so rewording one breaks these
 * tests.
 */
#include "agent/cli/invocation.h"

#include "model/tomelet_agent_error.h"

#include <gtest/gtest.h>

#include <optional>

namespace tomelet::TomeletAgentCLI {
namespace {

// The message a parse or an accessor fails with; nullopt when it succeeds.
template <class F>
std::optional<std::string> failure(F f) {
    try {
        f();
        return std::nullopt;
    } catch (const TomeletAgentError& e) {
        // A wrong case is recorded without ending the call, so the message is still returned and
        // compared. An exception of another type isn't caught here and fails the test by itself.
        EXPECT_EQ(e.errorCase(), TomeletAgentError::Case::invalidArguments);
        return e.description();
    }
}

TEST(ParseInvocation, RejectsWhatTheGrammarDoesNotAllow) {
    struct Case {
        std::vector<std::string> arguments;
        // nullopt means the parse must succeed.
        std::optional<std::string> message;
    };
    // A word starting with two dashes is not taken as a value, so --query followed by --force has
    // none, whereas -1 after --around is accepted. With no option before it, -5 counts as a
    // positional argument. A second "list" is tolerated after library but refused after outline.
    const std::vector<Case> cases{
        {{"sections", "--query", "--force"}, "Missing value for --query"},
        {{"outline", "--limit=5"}, "Missing value for --limit=5"},
        {{"outline", "--"}, "Missing value for --"},
        {{"figures", "search", "generate"}, "Only one figures subcommand can be used"},
        {{"books", "relayout", "restructure"}, "Unexpected positional argument: restructure"},
        {{"outline", "list"}, "Unexpected positional argument: list"},
        {{"import", "x"}, "Unexpected positional argument: x"},
        {{"outline", "-5"}, "Unexpected positional argument: -5"},
        {{"library", "search"}, "Unexpected positional argument: search"},
        {{"help", "word"}, "Unexpected positional argument: word"},
        {{"library", "list", "list", "--local-only"}, std::nullopt},
        {{"figures", "generate", "--force", "--book", "b"}, std::nullopt},
        {{"context", "--around", "-1"}, std::nullopt},
        {{"--follow"}, std::nullopt},
        {{"help", "--follow", "--limit", "3"}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failure([&] { parseInvocation(c.arguments); }), c.message) << c.arguments.front();
    }
}

TEST(ParseInvocation, KeepsCommandSubcommandOptionsAndFlags) {
    auto none = parseInvocation({});
    EXPECT_EQ(none.command, "help");
    EXPECT_TRUE(none.options.empty());

    // The subcommand is found even after an option and its value, and the repeated --follow
    // collapses into one set entry.
    auto books = parseInvocation({"books", "--book", "a", "regenerate", "--follow", "--book", "", "--follow",
                                  "--limit=5", "7", "--around", "-3"});
    EXPECT_EQ(books.command, "books");
    EXPECT_EQ(books.subcommand, "regenerate");
    EXPECT_EQ(books.option("book"), "");  // the last value wins, empty included
    EXPECT_EQ(books.repeatedOptions.at("book"), (std::vector<std::string>{"a", ""}));
    EXPECT_EQ(books.flags, (std::set<std::string>{"follow"}));
    EXPECT_EQ(books.option("limit=5"), "7");  // "=" belongs to the name
    EXPECT_EQ(books.option("around"), "-3");
    // The earlier --limit=5 was stored under its whole name, so plain limit stays unset.
    EXPECT_EQ(books.option("limit"), std::nullopt);

    auto figures = parseInvocation({"figures", "generate"});
    EXPECT_EQ(figures.subcommand, "generate");
    auto library = parseInvocation({"library", "list", "--local-only", "list"});
    // "list" is accepted after library but not recorded as a subcommand.
    EXPECT_EQ(library.subcommand, std::nullopt);
    EXPECT_TRUE(library.hasFlag("local-only"));
    // The command word is taken as typed, dashes and all.
    EXPECT_EQ(parseInvocation({"--follow"}).command, "--follow");
}

TEST(InvocationOptions, IntegerOptionTakesOnlyPlainDecimalsInRange) {
    const std::string range = "--limit must be in 1...100";
    struct Case {
        std::string value;
        // nullopt means the value must be refused with the range message.
        std::optional<std::int64_t> result;
    };
    // A sign and leading zeros are fine, so +007 gives 7. 9223372036854775808 is one above the
    // largest signed 64-bit integer and must be refused, not wrapped. Malformed text gets the same
    // message as a number outside 1 to 100.
    const std::vector<Case> cases{
        {"+007", 7}, {"100", 100}, {"1", 1}, {"-0", std::nullopt}, {"0", std::nullopt}, {"101", std::nullopt},
        {" 5", std::nullopt}, {"5 ", std::nullopt}, {"1e3", std::nullopt}, {"5.0", std::nullopt}, {"", std::nullopt},
        {"+", std::nullopt}, {"+-5", std::nullopt}, {"9223372036854775808", std::nullopt}, {"0x10", std::nullopt},
    };
    for (const auto& c : cases) {
        Invocation invocation = parseInvocation({"search", "--limit", c.value});
        std::optional<std::int64_t> value;
        // The option is present in every case, even as an empty string, so the default of 20 must
        // not stand in for a bad value. If the accessor throws, value stays nullopt and a case
        // expecting a number fails.
        auto message = failure([&] { value = invocation.intOption("limit", 20, 1, 100); });
        if (c.result) {
            EXPECT_EQ(value, c.result) << c.value;
        } else {
            EXPECT_EQ(message, range) << c.value;
        }
    }
    // The default isn't range-checked.
    EXPECT_EQ(parseInvocation({"search"}).intOption("limit", 500, 1, 100), 500);
    // The whole 64-bit range, negative bounds in the message.
    auto around = parseInvocation({"context", "--around", "-9223372036854775808"});
    EXPECT_EQ(failure([&] { around.intOption("around", 1, 0, 10); }), "--around must be in 0...10");
}

TEST(InvocationOptions, RequiredAndUUIDOptions) {
    auto invocation = parseInvocation({"queue", "--blank", " ", "--empty", "", "--lower",
                                       "0f8fad5b-d9cb-469f-a165-70867728950e", "--upper",
                                       "0F8FAD5B-D9CB-469F-A165-70867728950E", "--job", "42"});
    // A single space counts as a value; only an empty or absent one is reported as required.
    EXPECT_EQ(invocation.requiredOption("blank"), " ");
    EXPECT_EQ(failure([&] { invocation.requiredOption("empty"); }), "--empty is required");
    EXPECT_EQ(failure([&] { invocation.requiredOption("missing"); }), "--missing is required");
    // Lowercase input comes back in uppercase, so both spellings yield the same string.
    EXPECT_EQ(invocation.uuidOption("lower"), "0F8FAD5B-D9CB-469F-A165-70867728950E");
    EXPECT_EQ(invocation.uuidOption("upper"), "0F8FAD5B-D9CB-469F-A165-70867728950E");
    // An absent optional UUID is nullopt, while a present but malformed one such as 42 is an
    // error.
    EXPECT_EQ(invocation.uuidOption("missing"), std::nullopt);
    EXPECT_EQ(failure([&] { invocation.uuidOption("job"); }), "--job must be a UUID");
    EXPECT_EQ(failure([&] { invocation.requiredUUIDOption("missing"); }), "--missing is required");
}

} // namespace
} // namespace tomelet::TomeletAgentCLI
