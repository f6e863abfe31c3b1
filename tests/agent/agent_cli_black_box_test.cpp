// The agent command line run as users and agents run it: the built program
// as a child process, its streams and exit code checked from outside.
#include "agent_cli.h"
#include "dev_backend_fixture.h"

#include "diagnostics/activity_log.h"
#include "embeddings/docling_document_cache.h"
#include "platform/crypto/digest.h"
#include "model/json_writer.h"
#include "platform/core/files.h"
#include "platform/core/text.h"
#include "platform/core/uuid.h"
#include "platform/process/subprocess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <set>

namespace tomelet {
namespace {

namespace fs = std::filesystem;
using testing::AgentCLI;
using testing::AgentCLIResult;
using testing::expectDiagnosticLines;
using testing::expectJSONLines;
using testing::expectOneJSONDocument;

// Each test makes its own AgentCLI and judges a child process by its exit code and its two
// streams. State comes from earlier runs of the same cli or from the test process itself, which
// writes log entries and cached books into the paths the child reads. Successful output is parsed
// as JSON or compared with the golden usage text, and error output is mostly compared whole.
// Commands that end by themselves go through cli.run; the following ones start as a Subprocess or
// in a shell pipeline, because they must be read, signalled or cut off while they run.
std::string usageGolden() { return files::readFile(testing::testDataPath("agent-cli/usage.txt")); }

// The limit lies far above what the tests that count entries here log, so a size compared by a
// caller is the real total and not a cut-off.
std::vector<TomeletLogEntry> loggedEntries(const AgentCLI& cli) {
    TomeletActivityLog log(cli.activityLogPath());
    TomeletLogQuery all;
    all.limit = 10000;
    return log.entries(all);
}

TomeletLogEntry makeEntry(TomeletLogLevel level, std::string subsystem, std::optional<std::string> bookId,
                          SystemTime timestamp, std::string event = "test.event") {
    TomeletLogEntry entry;
    entry.id = makeUUID();
    // Digits and hyphens pass through toupper unchanged. The cast to unsigned char is needed
    // because toupper is undefined for a negative char.
    for (char& c : entry.id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Cut to whole seconds, so an entry can come out up to a second older than the time given.
    // Tests that filter by age need margins wider than that.
    entry.timestamp = std::chrono::time_point_cast<std::chrono::seconds>(timestamp);
    entry.level = level;
    entry.subsystem = std::move(subsystem);
    entry.event = std::move(event);
    entry.message = "message";
    entry.bookId = std::move(bookId);
    return entry;
}

// Appends entries as lines of the log file, the way other processes do.
void appendEntries(const fs::path& file, const std::vector<TomeletLogEntry>& entries) {
    fs::create_directories(file.parent_path());
    // Append mode keeps the lines already there. The stream closes when the function returns, so a
    // child started afterwards finds every entry in the file.
    std::ofstream out(file, std::ios::app | std::ios::binary);
    for (const auto& entry : entries) out << json::write(entry.toJSON(), {.escapeSlashes = false}) << '\n';
}

SystemTime now() { return std::chrono::system_clock::now(); }

TEST(AgentCLIBlackBox, HelpPrintsTheUsageTextAndLogsNothing) {
    AgentCLI cli;
    // No arguments and the word help give the same text. Options after help are parsed but change
    // nothing: --follow doesn't keep the command running.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, {"help"}, {"help", "--follow", "--limit", "3"}}) {
        auto result = cli.run(arguments);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.standardOutput, usageGolden());
        EXPECT_EQ(result.standardError, "");
    }
    // Holds only as long as this cli has run nothing but help; a command that logs its start would
    // have created the file.
    EXPECT_FALSE(fs::exists(cli.activityLogPath()));
    // The usage text's shape: 97 lines, the em dash, no final line feed.
    const std::string usage = usageGolden();
    EXPECT_EQ(std::count(usage.begin(), usage.end(), '\n'), 96);
    EXPECT_NE(usage.back(), '\n');
    // With position 0, rfind can match only at the very start, so 0 means the text begins this way
    // and npos that it doesn't.
    EXPECT_EQ(usage.rfind("Tomelet AI CLI \u2014 read", 0), 0u);
}

TEST(AgentCLIBlackBox, UnknownCommandsAndParseErrors) {
    AgentCLI cli;
    auto unknown = cli.run({"import"});
    EXPECT_EQ(unknown.exitCode, 64);
    EXPECT_EQ(unknown.standardOutput, "");
    // The usage text ends without a line feed, so the last one here belongs to the diagnostic. The
    // two after the command's name make the blank line before the usage.
    EXPECT_EQ(unknown.standardError, "tomelet: Unknown command: import\n\n" + usageGolden() + "\n");
    // An unknown word gets past the parser, so its start is logged before it is turned down. The
    // parse errors below stop earlier, which is why the count is still 1 after them.
    auto entries = loggedEntries(cli);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].event, "command.started");
    EXPECT_EQ(entries[0].subsystem, "cli");
    EXPECT_EQ(entries[0].metadata, (LogMetadata{{"command", "import"}}));

    // Parse errors: one diagnostic line, exit 64, nothing logged.
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    // An option isn't split at an equals sign: --limit=5 is taken whole as an option's name, and
    // as no word follows it, the message is about a missing value. The help row shows that even
    // help is refused when its options don't parse.
    const std::vector<Case> cases{
        {{"import", "x"}, "Unexpected positional argument: x"},
        {{"outline", "--limit=5"}, "Missing value for --limit=5"},
        {{"help", "--book"}, "Missing value for --book"},
        {{"figures", "search", "generate"}, "Only one figures subcommand can be used"},
    };
    for (const auto& c : cases) {
        auto result = cli.run(c.arguments);
        EXPECT_EQ(result.exitCode, 64);
        EXPECT_EQ(result.standardOutput, "");
        EXPECT_EQ(result.standardError, "tomelet: " + c.message + "\n");
    }
    EXPECT_EQ(loggedEntries(cli).size(), 1u);

    // A command word is compared exactly; a dashed first word is a command word.
    for (const std::string word : {"Doctor", "--follow"}) {
        auto result = cli.run({word});
        EXPECT_EQ(result.exitCode, 64);
        EXPECT_EQ(result.standardError.rfind("tomelet: Unknown command: " + word + "\n\n", 0), 0u);
    }
    // The later of the two runs above. The dashed word is logged as the command's name and isn't
    // read as an option.
    EXPECT_EQ(loggedEntries(cli).back().metadata.at("command"), "--follow");
}

TEST(AgentCLIBlackBox, DoctorWithoutBackendOrCodex) {
    AgentCLI cli;
    // Names a file that doesn't exist, so a Codex installed on the machine running the test can't
    // change the result.
    cli.setEnvironment("TOMELET_CODEX_PATH", (cli.home() / "no-codex").string());
    // An option doctor has no use for is accepted as long as it has a value.
    auto result = cli.run({"doctor", "--unused", "x"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.standardError, "");
    auto doctor = expectOneJSONDocument(result.standardOutput);
    std::set<std::string> keys;
    for (auto it = doctor.begin(); it != doctor.end(); ++it) keys.insert(it.key());
    // The whole key set is compared because a value that is missing leaves its key out. Here
    // codexIssue stands in place of codexExecutable and codexVersion, which the test with a
    // working Codex finds instead.
    EXPECT_EQ(keys, (std::set<std::string>{"authenticationMode", "bundleIdentifier", "codexIssue", "executable",
                                           "localBooks", "remoteReachable"}));
    EXPECT_EQ(doctor["authenticationMode"], "disabled");
    EXPECT_EQ(doctor["bundleIdentifier"], "app.tomelet");
    // canonical resolves symbolic links, so doctor must report the resolved path of its binary and
    // not the way it was called.
    EXPECT_EQ(doctor["executable"], fs::canonical(testing::binaryPath("tomelet")).string());
    EXPECT_EQ(doctor["localBooks"], 0);
    EXPECT_EQ(doctor["remoteReachable"], false);
    EXPECT_NE(doctor["codexIssue"].get<std::string>().find("Codex"), std::string::npos);
}

// Stores a document the way the application's cache does.
void cacheBook(const fs::path& root, const std::string& bookId, const std::string& document) {
    DoclingDocumentCache cache(root);
    // Lies beside the root and not in it, so the root holds only what store puts there.
    const fs::path download = root.parent_path() / ("download-" + bookId);
    files::writeFileAtomically(download, document);
    cache.store(download, {bookId, "docling", "DoclingDocument", "1.0.0", "backend", crypto::sha256Hex(document),
                           "2026-01-01T00:00:00Z", "2026-01-02T00:00:00Z"});
    // remove doesn't throw for a file that is already gone, so this line holds whether store
    // copies the download or moves it.
    fs::remove(download);
}

TEST(AgentCLIBlackBox, DoctorCountsTheCachedBooksOfTheChosenRoot) {
    AgentCLI cli;
    cacheBook(cli.doclingRoot(), "a", files::readFile(testing::testDataPath("docling/multi_page.json")));
    cacheBook(cli.doclingRoot(), "b", R"({"schema_name":"DoclingDocument","name":"B"})");
    // Its digest is right but its schema_name isn't DoclingDocument, so of the three stored books
    // two are counted.
    cacheBook(cli.doclingRoot(), "broken", R"({"schema_name":"Other"})");
    // Starts doctor anew at each call, so a change to the environment or the cache between two
    // calls is seen.
    const auto localBooks = [&] { return expectOneJSONDocument(cli.run({"doctor"}).standardOutput)["localBooks"]; };
    EXPECT_EQ(localBooks(), 2);
    cli.setEnvironment("TOMELET_AGENT_DOCLING_ROOT", "");  // empty: the default folder
    EXPECT_EQ(localBooks(), 2);
    // The relative name set below reaches this folder only if the child runs in cli.home(). Its
    // single book tells it apart from the default folder, which holds two.
    cacheBook(cli.home() / "elsewhere", "c", R"({"schema_name":"DoclingDocument"})");
    cli.setEnvironment("TOMELET_AGENT_DOCLING_ROOT", "elsewhere");  // relative to the working folder
    EXPECT_EQ(localBooks(), 1);
}

TEST(AgentCLIBlackBox, DoctorReportsCodexAndTheBackend) {
    testing::DevBackendProcess backend;
    AgentCLI cli(backend.baseURL());
    const fs::path codex = cli.home() / "codex";
    files::writeFileAtomically(codex, "#!/bin/sh\necho 'codex-cli 0.46.0'\n", fs::perms(0755));
    cli.setEnvironment("TOMELET_CODEX_PATH", codex.string());
    auto doctor = expectOneJSONDocument(cli.run({"doctor"}).standardOutput);
    EXPECT_EQ(doctor["codexExecutable"], codex.string());
    EXPECT_EQ(doctor["codexVersion"], "0.46.0");
    EXPECT_FALSE(doctor.contains("codexIssue"));
    EXPECT_EQ(doctor["remoteReachable"], true);

    // Emulator sign-in without a stored session: the list can't be fetched.
    testing::DevBackendProcess signInBackend({.requireSignIn = true});
    AgentCLI emulator(signInBackend.baseURL());
    emulator.setEnvironment("TOMELET_AUTH_MODE", "emulator");
    auto result = emulator.run({"doctor"});
    // A backend that can't be used is a finding for doctor and not a failure: the code stays 0 and
    // the answer is in remoteReachable.
    EXPECT_EQ(result.exitCode, 0);
    auto signedOut = expectOneJSONDocument(result.standardOutput);
    EXPECT_EQ(signedOut["authenticationMode"], "emulator");
    EXPECT_EQ(signedOut["remoteReachable"], false);
}

TEST(AgentCLIBlackBox, LogsFiltersAndOptionErrors) {
    AgentCLI cli;
    // Taken once, so the entries' ages differ by exactly the offsets below.
    const SystemTime t = now();
    appendEntries(cli.activityLogPath(),
                  {
                      makeEntry(TomeletLogLevel::debug, "ingest", "Book-ABC-1", t - std::chrono::hours(3), "old"),
                      makeEntry(TomeletLogLevel::warning, "cli", "book-abc-2", t - std::chrono::minutes(30), "warn"),
                      makeEntry(TomeletLogLevel::error, "Ingest", std::nullopt, t - std::chrono::minutes(10), "err"),
                      makeEntry(TomeletLogLevel::info, "export", "other", t - std::chrono::minutes(5), "info"),
                  });
    // Gives the event names in the order printed. Each run also logs its own command.started entry
    // under cli, so the filters used with this helper have to keep those entries out.
    const auto events = [&](const std::vector<std::string>& arguments) {
        std::vector<std::string> all{"logs"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        auto result = cli.run(all);
        EXPECT_EQ(result.exitCode, 0) << result.standardError;
        std::vector<std::string> out;
        for (const auto& entry : expectOneJSONDocument(result.standardOutput)) out.push_back(entry["event"]);
        return out;
    };
    // A level is a minimum and is read without regard to case: WARNING lets warning and error
    // through and drops debug and info.
    EXPECT_EQ(events({"--level", "WARNING"}), (std::vector<std::string>{"warn", "err"}));
    // The level is needed here: by subsystem alone, the start entries of these very runs would be
    // listed beside warn.
    EXPECT_EQ(events({"--subsystem", "CLI", "--level", "warning"}), (std::vector<std::string>{"warn"}));
    // The selector matches part of a book id in either case: ABC is found in Book-ABC-1 and
    // book-abc-2, while the entry for other and the one without a book drop out.
    EXPECT_EQ(events({"--book", "ABC"}), (std::vector<std::string>{"old", "warn"}));
    // 1.5h is 90 minutes. Of the two ingest entries the one 3 hours old falls outside and the one
    // 10 minutes old inside; its subsystem, Ingest, matches in spite of the capital.
    EXPECT_EQ(events({"--since", "1.5h", "--subsystem", "ingest"}), (std::vector<std::string>{"err"}));
    EXPECT_EQ(events({"--subsystem", "nothing"}), std::vector<std::string>{});
    // No options: everything, ending with this run's own start entry.
    auto all = cli.run({"logs"});
    auto array = expectOneJSONDocument(all.standardOutput);
    // Stops the test on an empty array, where back and front below would be undefined.
    ASSERT_FALSE(array.empty());
    EXPECT_EQ(array.back()["event"], "command.started");
    EXPECT_EQ(array.back()["metadata"]["command"], "logs");
    EXPECT_EQ(array.front()["event"], "old");
    EXPECT_EQ(all.standardOutput.find("\\/"), std::string::npos);

    const std::string since = "--since must use a duration such as 15m, 2h, or 1d";
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    // A duration needs a finite number that isn't negative and a lower-case unit, and each way of
    // missing that gets the same message. The limits 0 and 10001 lie just outside the accepted
    // range.
    const std::vector<Case> cases{
        {{"--since", "15"}, since},
        {{"--since", "2H"}, since},
        {{"--since", "-5m"}, since},
        {{"--since", "m"}, since},
        {{"--since", "infh"}, since},
        {{"--limit", "0"}, "--limit must be in 1...10000"},
        {{"--limit", "10001"}, "--limit must be in 1...10000"},
        {{"--level", "fatal"}, "--level must be debug, info, warning, or error"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments{"logs"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        auto result = cli.run(arguments);
        // The second word, the option's value, names the failing row, so a row needs at least two
        // words.
        EXPECT_EQ(result.exitCode, 64) << c.arguments[1];
        EXPECT_EQ(result.standardOutput, "");
        EXPECT_EQ(result.standardError, "tomelet: " + c.message + "\n");
    }
    // The upper end of the range is itself accepted, next to the 10001 refused above.
    EXPECT_EQ(events({"--limit", "10000", "--level", "error"}), (std::vector<std::string>{"err"}));
}

TEST(AgentCLIBlackBox, FollowPrintsEveryEntryOnceAcrossARotationAndStopsOnInterrupt) {
    AgentCLI cli;
    process::Options options;
    // The subsystem filter keeps the child's own start entry out of the output, which must come to
    // exactly 2000 lines. The limit lies above 2000, so it can't cut any of them off.
    options.arguments = cli.commandLine({"logs", "--follow", "--subsystem", "writer", "--limit", "10000"});
    options.environment = cli.environment();
    options.standardInput = process::Redirect::discard;
    process::Subprocess child(options);

    // Another process's writer, with a small file so that it rotates once.
    TomeletActivityLog writer(cli.activityLogPath(), 400 * 1024);
    std::set<std::string> written;
    for (int i = 0; i < 2000; ++i) {
        writer.log(TomeletLogLevel::info, "writer", "entry." + std::to_string(i), std::string(100, 'x'));
    }
    // Without this check the test could pass with no rotation having taken place.
    EXPECT_TRUE(fs::exists(writer.rotatedFileURL()));

    std::set<std::string> seen;
    std::size_t lines = 0;
    // Ends at 2000 different events, while lines counts whatever was read, so a repeated entry
    // leaves lines above 2000. A lost entry leaves readLine waiting until its 30 seconds run out,
    // and the assertion fails.
    while (seen.size() < 2000) {
        auto line = child.readLine(process::Stream::standardOutput, {}, std::chrono::seconds(30));
        ASSERT_TRUE(line) << "the follow ended early";
        ++lines;
        auto entry = nlohmann::json::parse(*line);
        EXPECT_EQ(entry.dump(), json::write(entry));  // compact, sorted
        seen.insert(entry["event"].get<std::string>());
    }
    EXPECT_EQ(lines, 2000u);  // none printed twice

    ::kill(child.pid(), SIGINT);
    auto status = child.wait();
    std::string rest = child.readAll(process::Stream::standardOutput);
    std::string diagnostics = child.readAll(process::Stream::standardError);
    // Catches a repeat printed after the 2000th different event, which the count of lines can't
    // see.
    EXPECT_EQ(rest, "");
    // The command has to handle SIGINT and exit by itself; being killed by the signal would fail
    // here.
    ASSERT_TRUE(status.exited());
    // Interrupted in its sleep the command reports the cancellation (1);
    // interrupted between a sleep and the next poll it ends quietly (0).
    if (status.code == 1) {
        EXPECT_EQ(std::count(diagnostics.begin(), diagnostics.end(), '\n'), 1);
        expectDiagnosticLines(diagnostics);
    } else {
        EXPECT_EQ(status.code, 0);
        EXPECT_EQ(diagnostics, "");
    }
}

TEST(AgentCLIBlackBox, FollowIntoAClosedPipeEndsWithOneDiagnostic) {
    AgentCLI cli;
    std::vector<TomeletLogEntry> entries;
    // With 200 bytes in the event name alone this is over 600000 bytes, far more than a Linux pipe
    // holds by default (64 KiB). The command is therefore still writing when head has taken one
    // line and gone.
    for (int i = 0; i < 3000; ++i) {
        entries.push_back(makeEntry(TomeletLogLevel::info, "bulk", std::nullopt, now(), std::string(200, 'e')));
    }
    appendEntries(cli.activityLogPath(), entries);
    const fs::path errors = cli.home() / "stderr.txt";
    std::string command;
    // Single quotes keep the shell from splitting or expanding a word. They work only while no
    // word contains a single quote itself.
    for (const auto& word : cli.commandLine({"logs", "--follow", "--limit", "10000"})) command += "'" + word + "' ";
    process::Options options;
    // PIPESTATUS is a bash feature, so plain sh won't do. Element 0 is the command's own code,
    // where $? would give that of head.
    options.arguments = {"/bin/bash", "-c",
                         command + "2>'" + errors.string() + "' | head -1 >/dev/null; echo ${PIPESTATUS[0]}"};
    options.environment = cli.environment();
    auto result = process::run(options, {}, {}, std::chrono::seconds(60));
    // The command must notice the failed write and exit with 1. Had SIGPIPE killed it, bash would
    // report 141, which is 128 + 13.
    EXPECT_EQ(result.standardOutput, "1\n");
    const std::string diagnostics = files::readFile(errors);
    EXPECT_EQ(std::count(diagnostics.begin(), diagnostics.end(), '\n'), 1) << diagnostics;
    expectDiagnosticLines(diagnostics);
}

TEST(AgentCLIBlackBox, IllFormedArgumentBytesComeBackAsReplacementCharacters) {
    AgentCLI cli;
    // Neither byte can occur anywhere in UTF-8, and each is replaced separately, so two bytes come
    // back as two replacement characters.
    const std::string bytes = "\xff\xfe";
    const std::string shown = "\xEF\xBF\xBD\xEF\xBF\xBD";  // U+FFFD twice
    struct Case {
        std::vector<std::string> arguments;
        std::string standardError;
    };
    // One row for each place where a message repeats the user's word: a stray argument, an
    // option's name and the command itself.
    const std::vector<Case> cases{
        {{"book", bytes}, "tomelet: Unexpected positional argument: " + shown + "\n"},
        {{"outline", "--" + bytes}, "tomelet: Missing value for --" + shown + "\n"},
        {{bytes}, "tomelet: Unknown command: " + shown + "\n\n" + usageGolden() + "\n"},
    };
    for (const auto& c : cases) {
        // Cleaned as well, so that a failure report doesn't carry the raw bytes.
        SCOPED_TRACE(text::sanitizeUTF8(c.arguments.back()));
        auto result = cli.run(c.arguments);
        EXPECT_EQ(result.exitCode, 64);
        EXPECT_EQ(result.standardOutput, "");
        EXPECT_TRUE(text::isValidUTF8(result.standardError));
        EXPECT_EQ(result.standardError, c.standardError);
    }
}

// Starts a following command, waits for its first line, ends it with
// SIGTERM and gives its standard error when it reported the cancellation
// (it ends quietly when the signal comes between its pause and its next read).
std::optional<std::string> cancelledFollow(const AgentCLI& cli, const std::vector<std::string>& arguments) {
    // A run that ends quietly says nothing about the message, so the whole command is started
    // again, up to five times.
    for (int attempt = 0; attempt < 5; ++attempt) {
        process::Options options;
        options.arguments = cli.commandLine(arguments);
        options.environment = cli.environment();
        options.standardInput = process::Redirect::discard;
        process::Subprocess child(options);
        // A printed line shows that the command is past its start and following. The caller must
        // choose a command that prints something at once, or this wait fails.
        if (!child.readLine(process::Stream::standardOutput, {}, std::chrono::seconds(30))) {
            ADD_FAILURE() << "no first line: " << child.readAll(process::Stream::standardError);
            return std::nullopt;
        }
        ::kill(child.pid(), SIGTERM);
        const auto status = child.wait();
        const std::string diagnostics = child.readAll(process::Stream::standardError);
        // Only an exit with 1 counts as a reported cancellation. An exit with 0 and a death by the
        // signal both lead to the next attempt, so a command that doesn't handle SIGTERM fails
        // after the fifth.
        if (status.exited() && status.code == 1) return diagnostics;
    }
    ADD_FAILURE() << "the follow never reported its cancellation";
    return std::nullopt;
}

TEST(AgentCLIBlackBox, FailureLinesAreEnglishInEveryLocale) {
    for (const std::optional<std::string>& locale : {std::optional<std::string>{}, std::optional<std::string>{"ja_JP.UTF-8"},
                                                    std::optional<std::string>{"C.UTF-8"}}) {
        SCOPED_TRACE(locale.value_or("(no locale)"));
        AgentCLI cli;  // its backend URL refuses connections
        // LC_ALL overrides LANG, so it has to be unset for the locale under test to take effect.
        cli.setEnvironment("LC_ALL", std::nullopt);
        cli.setEnvironment("LANG", locale);
        for (const auto& arguments : {std::vector<std::string>{"books", "relayout", "--all"},
                                      std::vector<std::string>{"figures", "generate", "--book", "x"}}) {
            auto unreachable = cli.run(arguments);
            EXPECT_EQ(unreachable.exitCode, 1);
            EXPECT_EQ(unreachable.standardOutput, "");
            // The text is compared whole, so a message translated by the system or by a library
            // would fail here.
            EXPECT_EQ(unreachable.standardError, "tomelet: Could not connect to the server.\n");
        }

        // An entry written before the follow starts gives logs --follow a line to print at once,
        // which cancelledFollow waits for.
        appendEntries(cli.activityLogPath(), {makeEntry(TomeletLogLevel::info, "cli", std::nullopt, now())});
        for (const auto& arguments : {std::vector<std::string>{"logs", "--follow"}, std::vector<std::string>{"queue", "--follow"}}) {
            SCOPED_TRACE(arguments.front());
            // An empty optional never equals a text, so a follow that didn't report its
            // cancellation fails here too.
            EXPECT_EQ(cancelledFollow(cli, arguments), "tomelet: The operation was cancelled.\n");
        }
    }
}

} // namespace
} // namespace tomelet
