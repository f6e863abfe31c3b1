#include "diagnostics/activity_log.h"

#include "model/json_codec.h"
#include "platform/core/files.h"
#include "platform/core/uuid.h"
#include "platform/core/worker_pool.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <set>

extern char** environ;

namespace tomelet {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TemporaryDirectory;

std::vector<std::string> linesOf(const fs::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string repeated(std::string_view piece, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += piece;
    return out;
}

// A line as the log writes it, with a chosen time, for hand-made files.
std::string lineAt(std::string_view time, std::string_view level, std::string_view subsystem, std::string_view message,
                   std::string_view bookId = {}) {
    std::string book = bookId.empty() ? "" : ",\"bookId\":\"" + std::string(bookId) + "\"";
    return "{\"event\":\"e\",\"id\":\"" + makeUUID() + "\",\"level\":\"" + std::string(level) + "\",\"message\":\"" +
           std::string(message) + "\",\"metadata\":{},\"subsystem\":\"" + std::string(subsystem) +
           "\",\"timestamp\":\"" + std::string(time) + "\"" + book + "}\n";
}

std::vector<std::string> messages(const std::vector<TomeletLogEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.message);
    return out;
}

TEST(ActivityLog, FirstAppendCreatesTheDefaultFileWithOneSortedLine) {
    TemporaryDirectory home;
    Environment env{{"HOME", home.path().string()}};
    TomeletActivityLog log(std::nullopt, TomeletActivityLog::kDefaultMaximumBytes, env);
    auto expected = home.path() / ".local/share/Tomelet/OfflineBooks/ActivityLog/events.ndjson";
    EXPECT_EQ(log.fileURL(), expected);
    EXPECT_TRUE(log.entries({}).empty());
    EXPECT_FALSE(fs::exists(expected.parent_path()));

    log.log(TomeletLogLevel::info, "app", "app.launched", "Launched a/b");
    auto bytes = files::readFile(expected);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.back(), '\n');
    EXPECT_EQ(bytes.find('\n'), bytes.size() - 1);
    EXPECT_TRUE(fs::exists(expected.parent_path() / "CACHEDIR.TAG"));

    // Sorted keys, "/" unescaped, no absent identifiers, metadata always written.
    std::size_t previous = 0;
    for (auto key : {"{\"event\":", "\"id\":", "\"level\":", "\"message\":", "\"metadata\":", "\"subsystem\":",
                     "\"timestamp\":"}) {
        auto at = bytes.find(key);
        ASSERT_NE(at, std::string::npos) << key;
        EXPECT_GE(at, previous) << key;
        previous = at;
    }
    EXPECT_NE(bytes.find("\"message\":\"Launched a/b\",\"metadata\":{},"), std::string::npos) << bytes;
    EXPECT_EQ(bytes.find("bookId"), std::string::npos);
    EXPECT_EQ(bytes.find("jobId"), std::string::npos);

    // Only the user reads what the log says about their books.
    EXPECT_EQ(fs::status(expected).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    auto lock = expected;
    lock += ".lock";
    EXPECT_EQ(fs::status(lock).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    auto entries = log.entries({});
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(isUUID(entries[0].id));
    EXPECT_EQ(entries[0].event, "app.launched");
}

TEST(ActivityLog, AFileLeftReadableByOthersIsNarrowedOnTheNextAppend) {
    TemporaryDirectory dir;
    auto file = dir.path() / "events.ndjson";
    files::writeFileAtomically(file, lineAt("2026-01-01T00:00:00.000Z", "info", "app", "old"), fs::perms(0644));
    TomeletActivityLog log(file);
    log.log(TomeletLogLevel::info, "app", "app.launched", "new");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(linesOf(file).size(), 2u);
}

TEST(ActivityLog, LocationHonoursTheEnvironmentOverrideUnlessEmpty) {
    TemporaryDirectory home;
    Environment empty{{"HOME", home.path().string()}, {"TOMELET_AGENT_LOG_PATH", ""}};
    EXPECT_EQ(TomeletActivityLog(std::nullopt, 1, empty).fileURL(),
              home.path() / ".local/share/Tomelet/OfflineBooks/ActivityLog/events.ndjson");
    Environment tilde{{"HOME", home.path().string()}, {"TOMELET_AGENT_LOG_PATH", "~/logs/x.ndjson"}};
    EXPECT_EQ(TomeletActivityLog(std::nullopt, 1, tilde).fileURL(), fs::current_path() / "~/logs/x.ndjson");
    EXPECT_EQ(TomeletActivityLog(home.path() / "own.ndjson", 1, tilde).fileURL(), home.path() / "own.ndjson");

    // A log in a folder of the user's choosing never marks that folder as a cache.
    Environment set{{"HOME", home.path().string()}, {"TOMELET_AGENT_LOG_PATH", (home / "agent.ndjson").string()}};
    TomeletActivityLog log(std::nullopt, 1000, set);
    log.log(TomeletLogLevel::info, "cli", "cli.command", "Ran");
    EXPECT_EQ(log.entries({}).size(), 1u);
    EXPECT_FALSE(fs::exists(home / "CACHEDIR.TAG"));
}

TEST(ActivityLog, CutsMessagesAndMetadataValuesByCharacters) {
    TemporaryDirectory dir;
    TomeletActivityLog log(dir / "events.ndjson");
    std::string longKey = repeated("k", 2000);
    log.log(TomeletLogLevel::warning, "ingest", "a", repeated("a", 5000), std::string("B1"), std::string("J1"),
            {{"v", repeated("x", 1001)}, {longKey, "short"}, {"family", repeated("👨‍👩‍👧", 1001)}});
    log.log(TomeletLogLevel::warning, "ingest", "b", repeated("本", 4000));
    auto entries = log.entries({});
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].message, repeated("a", 4000));
    EXPECT_EQ(entries[0].metadata.at("v"), repeated("x", 1000));
    EXPECT_EQ(entries[0].metadata.at(longKey), "short");
    EXPECT_EQ(entries[0].metadata.at("family"), repeated("👨‍👩‍👧", 1000));
    EXPECT_EQ(entries[0].bookId, "B1");
    EXPECT_EQ(entries[0].jobId, "J1");
    EXPECT_EQ(entries[1].message, repeated("本", 4000));
    // Written as UTF-8, not as escapes.
    EXPECT_NE(files::readFile(dir / "events.ndjson").find(repeated("本", 4000)), std::string::npos);
}

// Messages and values quote addresses and replies: no password, key or token
// is written, and none that an older version wrote is read back.
TEST(ActivityLog, CredentialsAreNeitherWrittenNorReadBack) {
    TemporaryDirectory dir;
    const auto file = dir / "events.ndjson";
    TomeletActivityLog log(file);
    log.log(TomeletLogLevel::info, "llm", "request.failed", "POST http://alice:secret@127.0.0.1:9/api/chat: 401",
            std::nullopt, std::nullopt,
            {{"url", "http://bob:pass@127.0.0.1:3000/books"}, {"reply", "Authorization: Basic YWxpY2U6c2VjcmV0"}});
    // A line an older version wrote in the clear.
    auto older = linesOf(file).front();
    older.replace(older.find("[REDACTED]@127.0.0.1:9"), std::string("[REDACTED]").size(), "carol:hunter2");
    std::ofstream(file, std::ios::app) << older << "\n";

    const auto bytes = files::readFile(file);
    for (const char* secret : {"alice", "secret", "bob:pass", "YWxpY2U6c2VjcmV0"}) {
        EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;
    }
    auto entries = log.entries({});
    ASSERT_EQ(entries.size(), 2u);
    for (const auto& entry : entries) {
        EXPECT_EQ(entry.message, "POST http://[REDACTED]@127.0.0.1:9/api/chat: 401");
        EXPECT_EQ(entry.metadata.at("url"), "http://[REDACTED]@127.0.0.1:3000/books");
        EXPECT_EQ(entry.metadata.at("reply"), "Authorization: Basic [REDACTED]");
    }
}

TEST(ActivityLog, RotatesExactlyWhenTheLineWouldPassTheLimit) {
    TemporaryDirectory dir;
    auto file = dir / "events.ndjson";
    // Entries of one shape have one length: measure it.
    {
        TomeletActivityLog probe(dir / "probe.ndjson");
        probe.log(TomeletLogLevel::info, "app", "e", "m");
    }
    auto lineLength = static_cast<std::int64_t>(fs::file_size(dir / "probe.ndjson"));

    TomeletActivityLog fits(file, 2 * lineLength);
    fits.log(TomeletLogLevel::info, "app", "e", "m");
    fits.log(TomeletLogLevel::info, "app", "e", "m");  // exactly the limit: still fits
    EXPECT_FALSE(fs::exists(fits.rotatedFileURL()));
    EXPECT_EQ(linesOf(file).size(), 2u);
    fits.log(TomeletLogLevel::info, "app", "e", "m");  // one byte over would not fit
    EXPECT_EQ(linesOf(fits.rotatedFileURL()).size(), 2u);
    EXPECT_EQ(linesOf(file).size(), 1u);

    // Each rotation replaces the previous generation: only the newest survives.
    auto one = dir / "one.ndjson";
    TomeletActivityLog tight(one, lineLength);
    for (auto m : {"first", "second", "third"}) tight.log(TomeletLogLevel::info, "app", "e", m);
    auto rotated = linesOf(tight.rotatedFileURL());
    ASSERT_EQ(rotated.size(), 1u);
    EXPECT_NE(rotated[0].find("\"second\""), std::string::npos);
    EXPECT_EQ(messages(tight.entries({})), (std::vector<std::string>{"second", "third"}));
}

TEST(ActivityLog, AFailedRotationKeepsAppendingToTheLiveFile) {
    TemporaryDirectory dir;
    auto file = dir / "events.ndjson";
    // A non-empty folder where the rotated file belongs makes rename(2) fail.
    fs::create_directories(dir / "events.ndjson.1/blocker");
    TomeletActivityLog log(file, 10);
    log.log(TomeletLogLevel::info, "app", "e", "one");
    log.log(TomeletLogLevel::info, "app", "e", "two");
    EXPECT_EQ(linesOf(file).size(), 2u);
    EXPECT_EQ(messages(log.entries({})), (std::vector<std::string>{"one", "two"}));
}

TEST(ActivityLog, QueriesSkipBadLinesAndMergeBothGenerationsInTimeOrder) {
    TemporaryDirectory dir;
    auto file = dir / "events.ndjson";
    {
        std::ofstream rotated(file.string() + ".1");
        rotated << lineAt("2026-01-01T10:00:00Z", "info", "app", "r1")
                << lineAt("2026-01-01T10:00:05Z", "info", "app", "r-same-second");
        std::ofstream live(file);
        live << lineAt("2026-01-01T10:00:05Z", "info", "app", "l-same-second") << "\n"
             << "   \n"
             << "{not json\n"
             << lineAt("2026-01-01T10:00:06Z", "fatal", "app", "unknown level")
             << lineAt("2026-01-01T10:00:07Z", "info", "app", "whole second")
             << "{\"event\":\"e\",\"id\":\"" << makeUUID()
             << "\",\"level\":\"info\",\"message\":\"no metadata\",\"subsystem\":\"app\",\"timestamp\":"
                "\"2026-01-01T10:00:08Z\"}\n"
             << lineAt("2026-01-01T10:00:09.250Z", "info", "app", "fractional")
             << lineAt("2026-01-01 10:00:10Z", "info", "app", "space separator")
             << lineAt("2026-01-01t10:00:11Z", "info", "app", "lower-case separator")
             << lineAt("2026-01-01T10:00:12z", "info", "app", "lower-case zone")
             << lineAt("2026-01-01T09:59:00Z", "error", "app", "l-early");
    }
    TomeletActivityLog log(file);
    EXPECT_EQ(messages(log.entries({})),
              (std::vector<std::string>{"l-early", "r1", "r-same-second", "l-same-second", "whole second"}));
}

TEST(ActivityLog, FiltersByLevelSubsystemIdentifiersAndTime) {
    TemporaryDirectory dir;
    auto file = dir / "events.ndjson";
    {
        std::ofstream live(file);
        live << lineAt("2026-01-01T10:00:00Z", "debug", "ingest", "debug")
             << lineAt("2026-01-01T10:00:01Z", "warning", "ingest", "book", "xABCy")
             << lineAt("2026-01-01T10:00:02Z", "error", "cli", "other", "zzz")
             << lineAt("2026-01-01T10:00:03Z", "info", "ingest", "nobook");
    }
    TomeletActivityLog log(file);
    EXPECT_EQ(messages(log.entries({.minimumLevel = TomeletLogLevel::warning})),
              (std::vector<std::string>{"book", "other"}));
    EXPECT_EQ(messages(log.entries({.subsystem = "INGEST"})), (std::vector<std::string>{"debug", "book", "nobook"}));
    EXPECT_TRUE(log.entries({.subsystem = "ing"}).empty());
    EXPECT_EQ(messages(log.entries({.bookId = "abc"})), (std::vector<std::string>{"book"}));
    EXPECT_TRUE(log.entries({.jobId = "a"}).empty());
    EXPECT_EQ(messages(log.entries({.since = parseISO8601("2026-01-01T10:00:02Z")})),
              (std::vector<std::string>{"other", "nobook"}));
    EXPECT_EQ(messages(log.entries({.limit = 0})), (std::vector<std::string>{"nobook"}));
    EXPECT_EQ(messages(log.entries({.limit = -5})), (std::vector<std::string>{"nobook"}));
    EXPECT_EQ(messages(log.entries({.limit = 2})), (std::vector<std::string>{"other", "nobook"}));
}

TEST(ActivityLog, LimitIsCappedAtTenThousand) {
    TemporaryDirectory dir;
    auto file = dir / "events.ndjson";
    {
        std::ofstream live(file);
        for (int i = 0; i < 10005; ++i) live << lineAt("2026-01-01T10:00:00Z", "info", "app", std::to_string(i));
    }
    auto entries = TomeletActivityLog(file).entries({.limit = 20000});
    ASSERT_EQ(entries.size(), 10000u);
    EXPECT_EQ(entries.front().message, "5");
}

TEST(ActivityLog, TwoProcessesAppendingAcrossARotationLoseNoLine) {
    TemporaryDirectory dir;
    auto file = dir / "events.ndjson";
    {
        TomeletActivityLog probe(dir / "probe.ndjson");
        probe.log(TomeletLogLevel::info, "test", "appender.entry", "Entry from a child process", std::nullopt,
                  std::nullopt, {{"writer", "a"}, {"index", "2500"}});
    }
    // Room for a little more than half of the lines: exactly one rotation,
    // so every line stays in one of the two generations.
    auto limit = static_cast<std::int64_t>(fs::file_size(dir / "probe.ndjson")) * 6000;
    auto program = testing::binaryPath("tomelet-test-log-appender");
    std::vector<pid_t> children;
    for (std::string writer : {"a", "b"}) {
        std::string limitText = std::to_string(limit);
        std::vector<std::string> args{program.string(), file.string(), limitText, "5000", writer};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    ASSERT_TRUE(fs::exists(file.string() + ".1"));

    std::size_t lines = 0;
    for (const auto& path : {fs::path(file.string() + ".1"), file}) {
        for (const auto& line : linesOf(path)) {
            ++lines;
            EXPECT_NO_THROW(json::decode<TomeletLogEntry>(std::string_view(line))) << line;
        }
    }
    EXPECT_EQ(lines, 10000u);
    auto entries = TomeletActivityLog(file).entries({.limit = 10000});
    ASSERT_EQ(entries.size(), 10000u);
    std::set<std::pair<std::string, std::string>> seen;
    for (const auto& e : entries) seen.emplace(e.metadata.at("writer"), e.metadata.at("index"));
    EXPECT_EQ(seen.size(), 10000u);
}

// A child process talking to the test through its standard input and output.
class Child {
public:
    explicit Child(std::vector<std::string> args) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        output_ = out[0];
    }
    ~Child() {
        if (pid_ > 0) finish();
        if (output_ >= 0) ::close(output_);
    }
    std::string readLine() {
        std::string line;
        char c;
        while (::read(output_, &c, 1) == 1 && c != '\n') line += c;
        return line;
    }
    // Closes the child's standard input and waits for its exit status.
    int finish() {
        if (input_ >= 0) ::close(input_);
        input_ = -1;
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
};

TEST(ActivityLog, AnAppendWaitsWhileAnotherProcessHoldsTheLogLock) {
    TemporaryDirectory dir;
    auto file = dir / "events.ndjson";
    TomeletActivityLog log(file);
    Child holder({testing::binaryPath("tomelet-test-log-appender").string(), file.string(), "hold"});
    ASSERT_EQ(holder.readLine(), "held");
    std::promise<void> appended;
    auto done = appended.get_future();
    auto writer = spawnThread([&] {
        log.log(TomeletLogLevel::info, "test", "lock.waited", "Appended after the other process let go");
        appended.set_value();
    });
    // While the other process holds the lock, nothing may land in the file.
    EXPECT_EQ(done.wait_for(300ms), std::future_status::timeout);
    EXPECT_FALSE(fs::exists(file) && fs::file_size(file) > 0);
    EXPECT_EQ(holder.finish(), 0);
    ASSERT_EQ(done.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(messages(log.entries({})), (std::vector<std::string>{"Appended after the other process let go"}));
}

// Decoding a full log takes long; other processes' appends must not wait for
// it, only for the reading of the bytes.
TEST(ActivityLog, AQueryDecodesWithoutHoldingTheLogLock) {
    TemporaryDirectory dir;
    auto file = dir / "events.ndjson";
    {
        std::ofstream rotated(file.string() + ".1");
        rotated << lineAt("2026-01-01T10:00:00Z", "info", "app", "old");
        std::ofstream live(file);
        live << lineAt("2026-01-01T10:00:01Z", "info", "app", "new");
        // As left behind by any earlier append.
        std::ofstream lock(file.string() + ".lock");
    }
    TomeletActivityLog log(file);
    std::optional<bool> lockFreeWhileDecoding;
    log.setBeforeDecodingHookForTesting([&] {
        int fd = ::open((file.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        lockFreeWhileDecoding = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        ::close(fd);
    });
    EXPECT_EQ(messages(log.entries({})), (std::vector<std::string>{"old", "new"}));
    EXPECT_EQ(lockFreeWhileDecoding, true);
}

} // namespace
} // namespace tomelet
