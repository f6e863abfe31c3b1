// The crash handler in a child that really crashes, and the client sending
// the records it leaves to a loopback server.
#include "platform/core/files.h"
#include "platform/crash/crash_client.h"
#include "platform/process/subprocess.h"
#include "loopback_server.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

namespace tomelet::crash {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryDirectory;

std::vector<fs::path> recordsIn(const fs::path& folder) {
    std::vector<fs::path> out;
    if (!fs::exists(folder)) return out;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".crash") out.push_back(entry.path());
    std::sort(out.begin(), out.end());
    return out;
}

process::ExitStatus runCrasher(const fs::path& folder, const std::string& how, const std::string& argument = "") {
    process::Options options;
    options.arguments = {testing::binaryPath("tomelet-test-crasher").string(), folder.string(), how};
    if (!argument.empty()) options.arguments.push_back(argument);
    auto environment = Environment::process().all();
    environment["TOMELET_TEST_SECRET_VARIABLE"] = "env-secret-5c1f";
    options.environment = environment;
    process::Subprocess child(options);
    return child.communicate().status;
}

TEST(CrashHandlerTest, EachWayOfCrashingLeavesOnePrivateRecord) {
    struct Case {
        const char* how;
        int signal;
        const char* type;
    };
    const Case cases[] = {
        {"segv", SIGSEGV, "SIGSEGV"},
        {"abort", SIGABRT, "SIGABRT"},
        {"fpe", SIGFPE, "SIGFPE"},
        {"terminate", SIGABRT, "std::terminate"},
        {"overflow", SIGSEGV, "SIGSEGV"},
        {"thread-segv", SIGSEGV, "SIGSEGV"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        TemporaryDirectory temporary;
        fs::path folder = temporary / "Caches" / "CrashReports";
        auto status = runCrasher(folder, c.how, "arg-secret-77aa");
        EXPECT_EQ(status.signal, c.signal);

        auto records = recordsIn(folder);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
        EXPECT_EQ(fs::status(records[0]).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
        std::string text = files::readFile(records[0]);
        auto record = parseCrashRecord(text);
        ASSERT_TRUE(record) << text;
        EXPECT_EQ(record->type, c.type);
        EXPECT_EQ(record->version, "9.8.7");
        ASSERT_TRUE(record->time);
        EXPECT_NEAR(static_cast<double>(*record->time), static_cast<double>(::time(nullptr)), 120);
        EXPECT_FALSE(record->frames.empty());
        EXPECT_LE(record->frames.size(), kMaxCrashFrames);
        // Module file names only: no folder, so no user or build path.
        bool sawProgram = false;
        for (const CrashFrame& frame : record->frames) {
            EXPECT_EQ(frame.module.find('/'), std::string::npos) << frame.module;
            sawProgram = sawProgram || frame.module == "tomelet-test-crasher";
        }
        EXPECT_TRUE(sawProgram) << text;
        // Only an uncaught exception's text is kept: never arguments or the environment.
        EXPECT_EQ(text.find("env-secret-5c1f"), std::string::npos);
        if (std::string_view(c.how) == "terminate") {
            EXPECT_EQ(record->what, "arg-secret-77aa");
        } else {
            EXPECT_EQ(text.find("arg-secret-77aa"), std::string::npos);
            EXPECT_FALSE(record->what);
        }
    }
}

// A loopback stand-in for the reporting service answering every envelope
// with `status`.
struct Service {
    explicit Service(int status) : status(status) {
        server.on("POST", "/api/42/envelope/", [this](const httplib::Request&, httplib::Response& response) {
            response.status = this->status.load();
        });
    }
    CrashReportingOptions options() {
        CrashReportingOptions options;
        options.dsn = "http://publickey@127.0.0.1:" + std::to_string(server.port()) + "/42";
        return options;
    }
    std::atomic<int> status;
    testing::LoopbackServer server;
};

void writeRecords(const fs::path& folder, int count) {
    fs::create_directories(folder);
    auto base = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (int i = 0; i < count; ++i) {
        CrashRecord record{"SIGSEGV", std::nullopt, "1.0", 1000 + i, {{"tomelet", 0x10u + static_cast<unsigned>(i)}}};
        char name[32];
        std::snprintf(name, sizeof name, "crash-%02d.crash", i);
        files::writeFileAtomically(folder / name, formatCrashRecord(record), fs::perms(0600));
        fs::last_write_time(folder / name, base + std::chrono::seconds(i));
    }
}

TEST(CrashClientTest, CrashedChildIsSentAtTheNextStartAsAnEnvelope) {
    TemporaryDirectory temporary;
    fs::path folder = temporary / "CrashReports";
    runCrasher(folder, "segv");
    ASSERT_EQ(recordsIn(folder).size(), 1u);

    Service service(200);
    auto options = service.options();
    std::atomic<int> hookCalls = 0;
    options.beforeSend = [&](CrashEvent event) {
        ++hookCalls;
        event.contexts->at("app")["scrubbed"] = true;
        return event;
    };
    CrashClient client(options, folder, "1.0");
    auto summary = client.sendStoredReports();
    EXPECT_EQ(summary.sent, 1);
    EXPECT_EQ(hookCalls, 1);
    EXPECT_TRUE(recordsIn(folder).empty());

    auto requests = service.server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Content-Type"), "application/x-sentry-envelope");
    EXPECT_EQ(requests[0].header("X-Sentry-Auth"),
              "Sentry sentry_version=7, sentry_client=tomelet/1.0, sentry_key=publickey");
    // Three lines: envelope header, item header, event.
    std::string body = requests[0].body;
    auto first = body.find('\n');
    auto second = body.find('\n', first + 1);
    ASSERT_NE(second, std::string::npos);
    auto header = nlohmann::json::parse(body.substr(0, first));
    auto item = nlohmann::json::parse(body.substr(first + 1, second - first - 1));
    std::string payload = body.substr(second + 1);
    if (!payload.empty() && payload.back() == '\n') payload.pop_back();
    auto event = nlohmann::json::parse(payload);
    EXPECT_EQ(item["type"], "event");
    EXPECT_EQ(item["length"], payload.size());
    EXPECT_EQ(header["event_id"], event["event_id"]);
    EXPECT_EQ(event["event_id"].get<std::string>().size(), 32u);
    EXPECT_EQ(event["level"], "fatal");
    EXPECT_EQ(event["environment"], "production");
    EXPECT_EQ(event["exception"]["values"][0]["type"], "SIGSEGV");
    EXPECT_EQ(event["contexts"]["app"]["app_version"], "9.8.7");
    EXPECT_EQ(event["contexts"]["app"]["scrubbed"], true);
    // Each frame points into the image list by index, the image named by file name only.
    auto frames = event["exception"]["values"][0]["stacktrace"]["frames"];
    ASSERT_FALSE(frames.empty());
    auto images = event["debug_meta"]["images"];
    for (const auto& frame : frames) {
        std::string mode = frame["addr_mode"];
        ASSERT_EQ(mode.rfind("rel:", 0), 0u);
        EXPECT_EQ(images.at(std::stoul(mode.substr(4)))["code_file"], frame["package"]);
    }
    EXPECT_FALSE(event.contains("user"));
}

TEST(CrashClientTest, RefusedOrUnreachableRecordsStayAndOnlyTheNewestTwentyAreKept) {
    TemporaryDirectory temporary;
    fs::path folder = temporary / "CrashReports";
    writeRecords(folder, 25);
    Service service(500);
    CrashClient client(service.options(), folder, "1.0");
    auto summary = client.sendStoredReports();
    EXPECT_EQ(summary.sent, 0);
    EXPECT_EQ(summary.kept, 20);
    EXPECT_EQ(summary.removed, 5);
    auto left = recordsIn(folder);
    ASSERT_EQ(left.size(), 20u);
    EXPECT_EQ(left.front().filename(), "crash-05.crash");  // the five oldest went
    EXPECT_EQ(service.server.requests().size(), 20u);

    // Stopped before sending: everything stays.
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(client.sendStoredReports(stop.get_token()).kept, 20);

    // Unreachable: the first failure stops the round, nothing is lost.
    CrashReportingOptions closed;
    closed.dsn = "http://k@127.0.0.1:1/42";
    EXPECT_EQ(CrashClient(closed, folder, "1.0").sendStoredReports().kept, 20);
    EXPECT_EQ(recordsIn(folder).size(), 20u);

    service.status = 202;
    EXPECT_EQ(client.sendStoredReports().sent, 20);
    EXPECT_TRUE(recordsIn(folder).empty());
}

TEST(CrashClientTest, OversizedAndForeignFilesAreRemovedAndALockedFolderIsLeftAlone) {
    TemporaryDirectory temporary;
    fs::path folder = temporary / "CrashReports";
    writeRecords(folder, 1);
    files::writeFileAtomically(folder / "huge.crash",
                               "tomelet-crash-record 1\ntype SIGSEGV\nwhat " + std::string(300 * 1024, 'x') + "\n");
    files::writeFileAtomically(folder / "garbage.crash", "\x01\x02 not a record");
    files::writeFileAtomically(folder / "notes.txt", "left alone");
    Service service(200);
    CrashClient client(service.options(), folder, "1.0");

    // Another instance sending: nothing happens.
    int fd = ::open((folder / ".send.lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    EXPECT_TRUE(client.sendStoredReports().skipped);
    EXPECT_EQ(recordsIn(folder).size(), 3u);
    ::close(fd);

    auto summary = client.sendStoredReports();
    EXPECT_EQ(summary.sent, 1);
    EXPECT_EQ(summary.removed, 2);
    EXPECT_TRUE(recordsIn(folder).empty());
    EXPECT_TRUE(fs::exists(folder / "notes.txt"));
    EXPECT_EQ(service.server.requests().size(), 1u);
}

} // namespace
} // namespace tomelet::crash
