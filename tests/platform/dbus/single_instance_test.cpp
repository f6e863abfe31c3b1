// One instance per session over a real session bus (the program runs under
// dbus-run-session, see CMakeLists.txt): the owner's object answered by
// dbus-send and by later launches in child processes.
#include "platform/core/environment.h"
#include "platform/core/uuid.h"
#include "platform/dbus/launch_uris.h"
#include "platform/dbus/single_instance.h"
#include "platform/process/subprocess.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <memory>
#include <cstdlib>
#include <fstream>
#include <functional>

namespace tomelet::dbus {
namespace {

namespace fs = std::filesystem;
using Outcome = SingleInstance::Outcome;

// Runs launchURIs() on argument lists with an explicit working directory, so the expected URIs
// don't depend on where the test program was started.
TEST(LaunchURIsTest, PathsBecomeAbsoluteFileURIsAndLinksStay) {
    testing::TemporaryDirectory temporary;
    fs::path cwd = temporary.path();
    fs::create_directories(cwd / "sub");
    std::string uuid = makeUUID();
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<std::string> uris;
    };
    std::string base = fileURI(cwd);
    // Each row gives the arguments and the URIs they must become, in the same order. For
    // "./sub/../sub/a b#1.pdf" the dot segments fold to "sub/a b#1.pdf", then the space becomes
    // %20 and # becomes %23; an unescaped # would start a fragment and cut the name short.
    const Case cases[] = {
        {"nothing", {}, {}},
        {"relative path", {"book.pdf"}, {base + "/book.pdf"}},
        {"dot segments", {"./sub/../sub/a b#1.pdf"}, {base + "/sub/a%20b%231.pdf"}},
        {"absolute path", {"/tmp/x/本.pdf"}, {"file:///tmp/x/%E6%9C%AC.pdf"}},
        {"links as written",
         {"tomelet://book/" + uuid + "/page/3", "https://example.com/open?b=1&p=2", "file:///a/b.pdf"},
         {"tomelet://book/" + uuid + "/page/3", "https://example.com/open?b=1&p=2", "file:///a/b.pdf"}},
        {"import path taken once",
         {"--import-path", "sub/x.pdf", "--import-path", "y.pdf"},
         {base + "/sub/x.pdf", base + "/y.pdf"}},
        {"import path last names nothing", {"--import-path"}, {}},
        {"other options skipped", {"--uitest-import-fixture", "-v", "c.pdf"}, {base + "/c.pdf"}},
        {"one-letter scheme is a path", {"a:b.pdf"}, {base + "/a:b.pdf"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(launchURIs(c.arguments, cwd), c.uris);
    }
    // An existing file whose name looks like a link is still a file.
    std::ofstream(cwd / "note:1.pdf") << "x";
    // The file is made relative to the cwd passed in, so the check for an existing file has to
    // look there and not in the process's own directory.
    EXPECT_EQ(launchURIs({"note:1.pdf"}, cwd), std::vector<std::string>{base + "/note:1.pdf"});
}

// The cases below need a private session bus.
class SingleInstanceTest : public ::testing::Test {
protected:
    // A skip raised here also keeps the test body from running, so a body can rely on a private
    // bus and an application object being there.
    void SetUp() override {
        if (!std::getenv("TOMELET_TEST_PRIVATE_SESSION_BUS"))
            GTEST_SKIP() << "runs under dbus-run-session (platform_dbus_tests_on_session_bus)";
        // Qt allows one application object per process, and it keeps referring to argc and argv.
        // All of them are static so they outlive the first test that makes them and serve the
        // later ones.
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "platform_dbus_tests";
            static char* argv[] = {name, nullptr};
            static QCoreApplication application(argc, argv);
        }
    }

    struct Run {
        process::ExitStatus status;
        std::string out;
        std::string err;
    };

    // Runs a program to its end while this process's event loop turns, so an
    // owner living here can answer it.
    static Run run(std::vector<std::string> arguments, std::optional<fs::path> cwd = {},
                   std::optional<std::map<std::string, std::string>> environment = {}) {
        process::Options options;
        options.arguments = std::move(arguments);
        options.workingDirectory = cwd;
        options.environment = std::move(environment);
        options.standardInput = process::Redirect::discard;
        // The loop below has no deadline of its own; this is the one limit set for a child that
        // hangs.
        options.timeLimit = std::chrono::seconds(30);
        process::Subprocess child(options);
        // A blocking wait would stall both sides: the child waits for the owner's reply, and an
        // owner living in this thread can reply only while events are processed here.
        while (!child.exitStatus()) {
            QCoreApplication::processEvents();
            QThread::msleep(2);
        }
        // One more pass picks up what arrived between the last turn of the loop and the child's
        // exit.
        QCoreApplication::processEvents();
        Run result;
        result.status = child.wait();
        result.out = child.readAll(process::Stream::standardOutput);
        result.err = child.readAll(process::Stream::standardError);
        return result;
    }

    // Puts the helper launcher's path in front of its arguments, giving a command line ready for
    // run() or process::Options.
    static std::vector<std::string> launch(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), testing::binaryPath("tomelet-test-dbus-launch").string());
        return arguments;
    }

    // Turns the event loop until done() holds or ten seconds have passed. Running out of time is
    // not reported here, so callers check the condition again afterwards.
    static void pumpUntil(const std::function<bool()>& done) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents();
            QThread::msleep(2);
        }
    }
};

TEST_F(SingleInstanceTest, OwnerAnswersTheApplicationInterface) {
    std::vector<std::vector<std::string>> opened;
    int activations = 0;
    // The handlers write to locals declared before the owner, which are therefore destroyed after
    // it; keep that order.
    SingleInstance owner({[&] { ++activations; }, [&](const auto& uris) { opened.push_back(uris); }});
    ASSERT_EQ(owner.claimOrForward({}), Outcome::owner);
    EXPECT_TRUE(owner.ownsName());

    // Sends one method call from a separate dbus-send process. With --print-reply it waits for the
    // answer and exits with a failure when the answer is a D-Bus error, which is what the status
    // checks below read. It goes through run() because the owner answering it lives in this
    // process.
    auto send = [](std::vector<std::string> tail) {
        std::vector<std::string> arguments = {"dbus-send", "--session", "--print-reply", "--dest=app.tomelet",
                                              "/app/tomelet"};
        arguments.insert(arguments.end(), tail.begin(), tail.end());
        return run(arguments);
    };
    // Open without the platform data, as plain tools send it.
    auto open = send({"org.freedesktop.Application.Open", "array:string:file:///tmp/a%20b.pdf,tomelet://book/x/page/3"});
    EXPECT_TRUE(open.status.success()) << open.err;
    pumpUntil([&] { return !opened.empty(); });
    // Fatal on a mismatch, because the next line indexes the first entry.
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], (std::vector<std::string>{"file:///tmp/a%20b.pdf", "tomelet://book/x/page/3"}));

    auto activate = send({"org.freedesktop.Application.Activate"});
    EXPECT_TRUE(activate.status.success()) << activate.err;
    pumpUntil([&] { return activations == 1; });
    EXPECT_EQ(activations, 1);

    auto action = send({"org.freedesktop.Application.ActivateAction", "string:quit"});
    EXPECT_FALSE(action.status.success());
    EXPECT_NE(action.err.find("org.freedesktop.DBus.Error.NotSupported"), std::string::npos) << action.err;

    // A single string where Open takes an array of strings: the call must be refused for its
    // arguments and not be read as a list of one.
    auto wrong = send({"org.freedesktop.Application.Open", "string:file:///x.pdf"});
    EXPECT_FALSE(wrong.status.success());
    EXPECT_NE(wrong.err.find("InvalidArgs"), std::string::npos) << wrong.err;

    auto introspect = send({"org.freedesktop.DBus.Introspectable.Introspect"});
    EXPECT_NE(introspect.out.find("org.freedesktop.Application"), std::string::npos) << introspect.out;
    // Still the counts from the two valid calls, so neither the refused calls nor the
    // introspection reached a handler.
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_EQ(activations, 1);
}

TEST_F(SingleInstanceTest, LaterLaunchesForwardAndTheNameIsFreeOnceTheOwnerGoes) {
    testing::TemporaryDirectory temporary;
    std::vector<std::vector<std::string>> opened;
    int activations = 0;
    std::string uuid = makeUUID();
    {
        SingleInstance owner({[&] { ++activations; }, [&](const auto& uris) { opened.push_back(uris); }});
        // An owner's own URIs are not handed to its open handler; the single entry counted below
        // comes from the forwarded launch alone.
        ASSERT_EQ(owner.claimOrForward({"file:///ignored.pdf"}), Outcome::owner);

        // The child runs in the temporary folder, and the expected URIs name that folder: relative
        // paths are resolved by the launch that was given them, before they cross the bus.
        auto forwarded = run(launch({"tomelet://book/" + uuid + "/page/3", "scan.pdf", "--import-path", "other.pdf"}),
                             temporary.path());
        EXPECT_TRUE(forwarded.status.success()) << forwarded.err;
        EXPECT_EQ(forwarded.out, "forwarded\n");
        pumpUntil([&] { return !opened.empty(); });
        std::string base = fileURI(temporary.path());
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(opened[0], (std::vector<std::string>{"tomelet://book/" + uuid + "/page/3", base + "/scan.pdf",
                                                       base + "/other.pdf"}));

        // With no URIs to pass on, a launch calls the activate handler instead of open with an
        // empty list.
        auto bare = run(launch({}));
        EXPECT_EQ(bare.out, "forwarded\n");
        pumpUntil([&] { return activations == 1; });
        EXPECT_EQ(activations, 1);
    }
    // The owner is gone: the next launch owns the name.
    auto next = run(launch({}));
    // Without --serve the launcher prints its outcome and exits with 0, so run() returns here
    // without anyone calling it.
    EXPECT_EQ(next.out, "owner\n");
    EXPECT_TRUE(next.status.success());
}

TEST_F(SingleInstanceTest, AnOwnerThatNeverAnswersEndsTheLaunchWithTheMessage) {
    process::Options options;
    options.arguments = launch({"--freeze"});
    options.standardInput = process::Redirect::discard;
    process::Subprocess frozen(options);  // terminated (SIGKILL after the grace) at the end
    // The line is printed after the claim, so waiting for it ensures the name is taken before the
    // second launch starts; otherwise that launch could become the owner itself.
    ASSERT_EQ(frozen.readLine(process::Stream::standardOutput, {}, std::chrono::seconds(10)), "owner");

    auto start = std::chrono::steady_clock::now();
    auto later = run(launch({"--limit-ms", "1000", "tomelet://book/x/page/1"}));
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(later.status.code, 1);
    EXPECT_EQ(later.out, "not-answering\n");
    EXPECT_EQ(later.err, std::string(kNotAnsweringMessage) + "\n");
    // Tells giving up at the limit from failing at once. The bound is 100 ms below the limit to
    // allow for timer differences, and there is no upper bound that a slow machine could miss.
    EXPECT_GE(waited, std::chrono::milliseconds(900));
}

// What the launcher says holds: a launch that gave up waiting (the owner was
// stopped) imports nothing when the owner wakes up; the next launch, answered
// in time, opens its file once.
TEST_F(SingleInstanceTest, ALaunchThatGaveUpIsNotCarriedOutLater) {
    process::Options options;
    // --serve turns an event loop and quits after the first call it carries out, so the owner's
    // output shows which call that was.
    options.arguments = launch({"--serve"});
    options.standardInput = process::Redirect::discard;
    options.timeLimit = std::chrono::seconds(60);
    process::Subprocess owner(options);
    ASSERT_EQ(owner.readLine(process::Stream::standardOutput, {}, std::chrono::seconds(10)), "owner");

    // A stopped process keeps its bus connection and so its name, while calls sent to it pile up
    // unread.
    ASSERT_EQ(::kill(owner.pid(), SIGSTOP), 0);
    auto gaveUp = run(launch({"--limit-ms", "500", "tomelet://book/given-up/page/1"}));
    EXPECT_EQ(gaveUp.status.code, 1);
    EXPECT_EQ(gaveUp.out, "not-answering\n");
    // On waking, the owner finds the abandoned call waiting. If it carried that out, it would
    // print the given-up link and quit, and both the next launch and the final output would
    // differ.
    ASSERT_EQ(::kill(owner.pid(), SIGCONT), 0);

    auto answered = run(launch({"tomelet://book/answered/page/2"}));
    EXPECT_TRUE(answered.status.success()) << answered.err;
    EXPECT_EQ(answered.out, "forwarded\n");
    // The owner quits after the first call it carries out.
    auto output = owner.communicate();
    // The "owner" line was already taken by readLine(), so only what came after it is left.
    EXPECT_EQ(output.standardOutput, "open tomelet://book/answered/page/2\n");
}

TEST_F(SingleInstanceTest, TwoLaunchesAtOnceMakeOneOwner) {
    // Both start before either owns the name: one claims it, the other
    // activates it (the owner prints "activate" and quits).
    auto start = [] {
        process::Options options;
        options.arguments = launch({"--serve"});
        options.standardInput = process::Redirect::discard;
        options.timeLimit = std::chrono::seconds(30);
        return std::make_unique<process::Subprocess>(options);
    };
    auto first = start();
    auto second = start();
    // Waiting for the first child before the second is fine whichever wins: both already run, and
    // the owner is released by the other child, not by this process.
    std::vector<std::string> outputs = {first->communicate().standardOutput, second->communicate().standardOutput};
    // Either child may win the name. Sorting puts "forwarded" before "owner", so one expected list
    // covers both results.
    std::sort(outputs.begin(), outputs.end());
    EXPECT_EQ(outputs, (std::vector<std::string>{"forwarded\n", "owner\nactivate\n"}));
}

// Uses TEST without the fixture, so it also runs where no private bus was set up.
TEST(SingleInstanceWithoutBusTest, RunsAloneWithOneWarning) {
    testing::TemporaryDirectory temporary;
    auto environment = Environment::process().all();
    // The address names a socket that doesn't exist, so connecting fails. The two lines after it
    // close other ways to a bus: a socket in the runtime directory and one found through the X
    // display.
    environment["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (temporary.path() / "no-bus").string();
    environment["XDG_RUNTIME_DIR"] = temporary.path().string();
    environment.erase("DISPLAY");
    process::Options options;
    options.arguments = {testing::binaryPath("tomelet-test-dbus-launch").string(), "book.pdf"};
    options.environment = environment;
    options.standardInput = process::Redirect::discard;
    process::Subprocess child(options);
    auto output = child.communicate();
    EXPECT_TRUE(output.status.success());
    EXPECT_EQ(output.standardOutput, "alone\n");
    // An exact comparison, so a second warning or a stray message from a library fails the test
    // too.
    EXPECT_EQ(output.standardError, std::string(kNoSessionBusWarning) + "\n");
}

} // namespace
} // namespace tomelet::dbus
