// The built program launched as a user launches it: temporary XDG folders,
// offscreen windows, and its activity log read back.
#include "platform/core/environment.h"
#include "platform/core/files.h"
#include "platform/core/uuid.h"
#include "platform/process/subprocess.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace tomelet {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each test gets its own home folder. environment() points the program at it, launch() turns
// arguments and environment into process options, and launchEntries() reads the activity log back
// from the same folder. A process starts only when a Subprocess is built from those options.
class AppLaunchTest : public ::testing::Test {
protected:
    testing::TemporaryDirectory home;

    std::map<std::string, std::string> environment() const {
        // Starts from the test process's own environment, so settings such as PATH survive, and
        // then overrides whatever would lead the program to the real user's folders.
        auto env = Environment::process().all();
        env["HOME"] = home.path().string();
        env["XDG_DATA_HOME"] = (home / "data").string();
        env["XDG_CACHE_HOME"] = (home / "cache").string();
        env["XDG_CONFIG_HOME"] = (home / "config").string();
        fs::create_directories(home / "runtime");
        // The XDG specification wants the runtime folder to be accessible to its owner alone.
        fs::permissions(home / "runtime", fs::perms::owner_all);
        env["XDG_RUNTIME_DIR"] = (home / "runtime").string();
        env["QT_QPA_PLATFORM"] = "offscreen";
        // Values inherited from the calling shell could move the log out of this home or start the
        // runtime self-test in tests that don't ask for it.
        env.erase("TOMELET_AGENT_LOG_PATH");
        env.erase("TOMELET_DOCLING_RUNTIME_SMOKE");
        return env;
    }

    process::Options launch(std::vector<std::string> arguments, std::map<std::string, std::string> env,
                            fs::path program = testing::binaryPath("tomelet")) const {
        process::Options options;
        // The program's path is argument zero, and the given arguments follow it.
        options.arguments = {program.string()};
        options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
        options.environment = std::move(env);
        options.standardInput = process::Redirect::discard;
        // Twice the 30 s that waitForLaunches may take, so a slow start is reported by the wait
        // and not by this limit.
        options.timeLimit = 60s;
        return options;
    }

    // The "app.launched" entries of the activity log under this home.
    std::vector<nlohmann::json> launchEntries() const {
        std::vector<nlohmann::json> entries;
        // The recursive iterator would throw on a folder that doesn't exist.
        if (!fs::exists(home.path())) return entries;
        for (const auto& entry : fs::recursive_directory_iterator(home.path())) {
            if (entry.path().filename() != "events.ndjson") continue;
            std::ifstream in(entry.path());
            for (std::string line; std::getline(in, line);) {
                // The log is read while the application may still be writing to it. With
                // exceptions turned off, a half-written line gives a discarded value that is not
                // an object, so it is skipped here and counted by a later poll once complete.
                auto value = nlohmann::json::parse(line, nullptr, false);
                if (value.is_object() && value.value("event", "") == "app.launched") entries.push_back(value);
            }
        }
        return entries;
    }

    // Waits (at most 30 s) until the log holds `count` launch entries.
    bool waitForLaunches(std::size_t count) const {
        // A steady clock keeps the wait at its length even if the system time is changed
        // meanwhile.
        auto deadline = std::chrono::steady_clock::now() + 30s;
        while (launchEntries().size() < count) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    static bool privateBus() { return std::getenv("TOMELET_TEST_PRIVATE_SESSION_BUS") != nullptr; }
};

TEST_F(AppLaunchTest, CommandLineRunsWithoutDisplayOrBusAndIsNoLaunch) {
    auto env = environment();
    env.erase("DISPLAY");
    env.erase("WAYLAND_DISPLAY");
    env.erase("QT_QPA_PLATFORM");
    // Nothing creates a socket at this path, so any attempt to use the session bus has to fail.
    // The check on standard error below shows that no such attempt is reported.
    env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (home / "no-bus").string();
    process::Subprocess cli(launch({"--agent-cli", "help"}, env));
    auto output = cli.communicate();
    EXPECT_EQ(output.status.code, 0) << output.standardError;
    EXPECT_NE(output.standardOutput.find("tomelet --agent-cli"), std::string::npos);
    EXPECT_EQ(output.standardError.find("D-Bus"), std::string::npos) << output.standardError;
    EXPECT_TRUE(launchEntries().empty());
}

// The window has nowhere to show: one line saying so and status 1, not an
// abort inside the toolkit, and no file is taken in.
TEST_F(AppLaunchTest, AWindowedLaunchWithoutADisplaySaysSoAndExitsWithOne) {
    const auto pdf = home / "x.pdf";
    // The file exists, so a missing import can't be the reason why the launch fails.
    files::writeFileAtomically(pdf, "%PDF-1.4\n");
    struct Case {
        const char* platform;  // QT_QPA_PLATFORM, or none
    };
    // No choice of platform, and two platforms that both need a display, must all lead to the same
    // message.
    for (const auto& c : {Case{nullptr}, Case{"xcb"}, Case{"wayland"}}) {
        SCOPED_TRACE(c.platform ? c.platform : "no platform");
        auto env = environment();
        env.erase("DISPLAY");
        env.erase("WAYLAND_DISPLAY");
        // environment() selects the offscreen platform, which needs no display and would let the
        // launch succeed.
        env.erase("QT_QPA_PLATFORM");
        if (c.platform) env["QT_QPA_PLATFORM"] = c.platform;
        env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (home / "no-bus").string();
        process::Subprocess app(launch({"--import-path", pdf.string()}, env));
        auto output = app.communicate();
        // An abort ends a process by a signal, so it would not count as exited.
        EXPECT_TRUE(output.status.exited());
        EXPECT_EQ(output.status.code, 1);
        // The whole of standard error is compared, so an extra line from the toolkit fails the
        // test too.
        EXPECT_EQ(output.standardError,
                  "tomelet: there is no display to show the window on (DISPLAY and WAYLAND_DISPLAY are not set); "
                  "the command line runs without one: tomelet --agent-cli help\n");
        EXPECT_TRUE(launchEntries().empty());
    }
}

// A display that is named but can't be reached (no server behind DISPLAY):
// the same one line and status 1, not the toolkit's abort.
TEST_F(AppLaunchTest, AWindowedLaunchOnADisplayThatCantBeReachedSaysSoAndExitsWithOne) {
    const auto pdf = home / "x.pdf";
    files::writeFileAtomically(pdf, "%PDF-1.4\n");
    auto env = environment();
    // With Wayland and the offscreen platform out of the way, DISPLAY is the only display left to
    // try.
    env.erase("WAYLAND_DISPLAY");
    env.erase("QT_QPA_PLATFORM");
    // A display number no server listens on.
    env["DISPLAY"] = ":4711";
    env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (home / "no-bus").string();
    process::Subprocess app(launch({"--import-path", pdf.string()}, env));
    auto output = app.communicate();
    ASSERT_TRUE(output.status.exited()) << "signal " << output.status.signal;
    EXPECT_EQ(output.status.code, 1);
    // The message repeats the value of DISPLAY. It is taken from env here so that the number is
    // written only once.
    EXPECT_EQ(output.standardError, "tomelet: the display to show the window on can't be reached (DISPLAY=" +
                                        env["DISPLAY"] +
                                        "); the command line runs without one: tomelet --agent-cli help\n");
    EXPECT_TRUE(launchEntries().empty());
}

TEST_F(AppLaunchTest, RuntimeSelfTestRunsOnlyForExactlyOne) {
    // A working runtime: the line on stdout and 0, beside a launch entry.
    auto env = environment();
    env["TOMELET_DOCLING_RUNTIME_SMOKE"] = "1";
    process::Subprocess ok(launch({}, env));
    auto okOutput = ok.communicate();
    EXPECT_EQ(okOutput.status.code, 0) << okOutput.standardError;
    EXPECT_EQ(okOutput.standardOutput, "embedded-docling-runtime-ok\n");

    // A runtime whose script fails its self-test: the line on stderr and 1.
    fs::path installed = home / "install";
    fs::create_directories(installed / "bin");
    fs::create_directories(installed / "share" / "tomelet");
    // The installed programs: the front door and the application it starts.
    for (const char* program : {"tomelet", "tomelet-app"}) fs::copy_file(testing::binaryPath(program), installed / "bin" / program);
    fs::copy_file(fs::path(TOMELET_BINARY_DIR) / "share" / "tomelet" / "Info.json",
                  installed / "share" / "tomelet" / "Info.json");
    // The script ends with status 3, but the program is expected to return 1: the script's status
    // is not passed through.
    std::ofstream(installed / "share" / "tomelet" / "local.py") << "import sys\nsys.exit(3)\n";
    process::Subprocess broken(launch({}, env, installed / "bin" / "tomelet"));
    auto brokenOutput = broken.communicate();
    EXPECT_EQ(brokenOutput.status.code, 1);
    EXPECT_EQ(brokenOutput.standardOutput, "");
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(brokenOutput.standardError.rfind("embedded-docling-runtime-failed: ", 0), 0u)
        << brokenOutput.standardError;
    // Exactly one line break: the reason for the failure has to fit on the line with the prefix.
    EXPECT_EQ(std::count(brokenOutput.standardError.begin(), brokenOutput.standardError.end(), '\n'), 1);

    // Anything else starts the application without the check; SIGTERM ends it.
    std::size_t launches = launchEntries().size();
    // Near misses such as " 1" and "01" show that the value is compared as text, neither trimmed
    // nor read as a number.
    for (std::string value : {" 1", "01", "", "yes"}) {
        SCOPED_TRACE("[" + value + "]");
        env["TOMELET_DOCLING_RUNTIME_SMOKE"] = value;
        process::Subprocess app(launch({}, env));
        // The signal goes out only after the launch entry has appeared. Sent earlier, it could
        // reach a process that doesn't handle it yet and end it by signal, not with status 0.
        ASSERT_TRUE(waitForLaunches(++launches));
        ::kill(app.pid(), SIGTERM);
        auto output = app.communicate();
        EXPECT_TRUE(output.status.exited()) << output.status.signal;
        EXPECT_EQ(output.status.code, 0) << output.standardError;
        EXPECT_EQ(output.standardOutput.find("embedded-docling-runtime"), std::string::npos);
    }
}

TEST_F(AppLaunchTest, WindowedLaunchWritesOneLaunchEntryWithTheVersion) {
    process::Subprocess app(launch({}, environment()));
    ASSERT_TRUE(waitForLaunches(1));
    ::kill(app.pid(), SIGINT);
    auto output = app.communicate();
    EXPECT_EQ(output.status.code, 0) << output.standardError;
    auto entries = launchEntries();
    // Stops the test here if there is no entry, because the checks below read the first one.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["level"], "info");
    EXPECT_EQ(entries[0]["subsystem"], "app");
    EXPECT_EQ(entries[0]["message"], "Tomelet launched");
    EXPECT_EQ(entries[0]["metadata"], (nlohmann::json{{"version", TOMELET_PROJECT_VERSION}}));
}

TEST_F(AppLaunchTest, SecondLaunchIsForwardedToTheRunningInstance) {
    // On a shared session bus another running instance could already own the name, and the process
    // ids compared below would not match.
    if (!privateBus()) GTEST_SKIP() << "runs under dbus-run-session (app_launch_tests_on_session_bus)";
    auto env = environment();
    process::Subprocess first(launch({}, env));
    // The first instance has to be up before the others start, or one of them could become the
    // owner.
    ASSERT_TRUE(waitForLaunches(1));

    // Asks the bus which process owns the application's name. The reply prints the id as "uint32
    // <pid>". When nobody owns the name the call fails and standard output has no such text, which
    // the last check relies on.
    auto owner = [&] {
        process::Options options;
        options.arguments = {"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
                             "org.freedesktop.DBus.GetConnectionUnixProcessID", "string:app.tomelet"};
        options.standardInput = process::Redirect::discard;
        process::Subprocess query(options);
        return query.communicate().standardOutput;
    };
    EXPECT_NE(owner().find("uint32 " + std::to_string(first.pid())), std::string::npos);

    // A forwarded launch ends by itself with status 0, so communicate() returns without a signal
    // being sent.
    process::Subprocess link(launch({"tomelet://book/" + makeUUID() + "/page/3"}, env));
    auto linkOutput = link.communicate();
    EXPECT_EQ(linkOutput.status.code, 0) << linkOutput.standardError;
    process::Subprocess file(launch({"book.pdf", "--import-path", "other.pdf"}, env));
    EXPECT_EQ(file.communicate().status.code, 0);

    // The command line neither forwards nor takes the name.
    process::Subprocess cli(launch({"--agent-cli", "help"}, env));
    EXPECT_EQ(cli.communicate().status.code, 0);
    EXPECT_NE(owner().find("uint32 " + std::to_string(first.pid())), std::string::npos);
    // Three further processes have run by now, and still only the first has written a launch
    // entry.
    EXPECT_EQ(launchEntries().size(), 1u);

    ::kill(first.pid(), SIGTERM);
    EXPECT_EQ(first.communicate().status.code, 0);
    EXPECT_EQ(owner().find("uint32"), std::string::npos);  // released
}

} // namespace
} // namespace tomelet
