// Crash reporting start-up: which addresses start it, the options it sets, the
// scrub every event passes, and a real crash reported at the next start.
#include "diagnostics/crash_reporting.h"

#include "platform/core/files.h"
#include "platform/core/text.h"
#include "platform/crash/crash_client.h"
#include "platform/process/subprocess.h"
#include "loopback_server.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>

namespace tomelet {
namespace {

namespace fs = std::filesystem;

TEST(CrashReportingTest, OnlyAFilledHttpsAddressStartsTheClient) {
    const std::string good = "https://0123abcd@o1.ingest.example.io/4506";
    struct Case {
        const char* name;
        nlohmann::json info;
        bool starts;
    };
    const Case cases[] = {
        {"https address", {{"TomeletSentryDSN", good}}, true},
        {"http", {{"TomeletSentryDSN", "http://0123abcd@o1.ingest.example.io/4506"}}, false},
        {"leading space", {{"TomeletSentryDSN", " " + good}}, false},
        {"capitals", {{"TomeletSentryDSN", "HTTPS://0123abcd@o1.ingest.example.io/4506"}}, false},
        {"placeholder", {{"TomeletSentryDSN", "https://replace-with-your-key@o1.ingest.example.io/1"}}, false},
        {"placeholder anywhere", {{"TomeletSentryDSN", good + "?replace-with"}}, false},
        {"not a string", {{"TomeletSentryDSN", 42}}, false},
        {"empty", {{"TomeletSentryDSN", ""}}, false},
        {"missing", nlohmann::json::object(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto dsn = crashReportingDSN(InfoDictionary(c.info));
        EXPECT_EQ(dsn.has_value(), c.starts);
        if (dsn) {
            EXPECT_EQ(*dsn, c.info["TomeletSentryDSN"].get<std::string>());
        } else {
            EXPECT_FALSE(startCrashReporting(InfoDictionary(c.info)));
        }
    }
}

TEST(CrashReportingTest, ConfigurationCollectsAsLittleAsPossible) {
    crash::CrashReportingOptions options;
    configureCrashReporting(options, "https://k@host.example/1");
    EXPECT_EQ(options.dsn, "https://k@host.example/1");
    EXPECT_EQ(options.environment, "production");
    EXPECT_FALSE(options.sendDefaultPii);
    EXPECT_EQ(options.tracesSampleRate, 0);
    EXPECT_EQ(options.maxBreadcrumbs, 0);
    for (bool flag : {options.enableAutoSessionTracking, options.enableWatchdogTerminationTracking,
                      options.enableAutoPerformanceTracing, options.enableAutoBreadcrumbTracking,
                      options.enableNetworkTracking, options.enableNetworkBreadcrumbs, options.enableFileIOTracing,
                      options.enableDataSwizzling, options.enableCoreDataTracing,
                      options.enableCaptureFailedRequests, options.enableAppHangTracking, options.enableMetrics})
        EXPECT_FALSE(flag);
    ASSERT_TRUE(options.beforeSend);
    crash::CrashEvent event;
    event.user = nlohmann::json{{"id", "u"}};
    EXPECT_FALSE(options.beforeSend(event).user);
}

TEST(CrashReportingTest, ScrubDropsPersonalSectionsAndSanitizesTexts) {
    struct Case {
        const char* name;
        crash::CrashEvent event;
        crash::CrashEvent expected;
    };
    auto withContexts = [](std::map<std::string, nlohmann::json> contexts) {
        crash::CrashEvent event;
        event.contexts = std::move(contexts);
        return event;
    };
    crash::CrashEvent personal;
    personal.user = nlohmann::json{{"email", "a@b.example"}};
    personal.request = nlohmann::json{{"url", "https://x"}};
    personal.breadcrumbs = nlohmann::json::array({"b"});
    personal.extra = nlohmann::json{{"k", "v"}};

    crash::CrashEvent message;
    message.message = crash::CrashMessage{"open /Users/someone/Books/My Book.pdf failed", "open %s failed",
                                          {"/Users/someone/Books/My Book.pdf"}};
    crash::CrashEvent messageScrubbed;
    messageScrubbed.message = crash::CrashMessage{"open /Users/[REDACTED]/[REDACTED].pdf failed", {}, {}};

    crash::CrashEvent exceptions;
    exceptions.exceptions = {{"std::terminate", "Authorization: bearer abc.def", "terminate", {{"tomelet", 1}}},
                             {"SIGSEGV", std::nullopt, "signalhandler", {}}};
    crash::CrashEvent exceptionsScrubbed = exceptions;
    exceptionsScrubbed.exceptions[0].value = "Authorization: Bearer [REDACTED]";

    const Case cases[] = {
        {"personal sections", personal, {}},
        {"message keeps only its sanitized text", message, messageScrubbed},
        {"exception values sanitized, types and frames kept", exceptions, exceptionsScrubbed},
        {"app context loses two keys only",
         withContexts({{"app", {{"device_app_hash", "h"}, {"app_id", "i"}, {"app_version", "1.0"}}},
                       {"os", {{"name", "Linux"}, {"app_id", "stays"}}}}),
         withContexts({{"app", {{"app_version", "1.0"}}}, {"os", {{"name", "Linux"}, {"app_id", "stays"}}}})},
        {"contexts without app unchanged", withContexts({{"os", {{"name", "Linux"}}}}),
         withContexts({{"os", {{"name", "Linux"}}}})},
        {"empty event passes", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        crash::CrashEvent scrubbed = scrubCrashEvent(c.event);
        EXPECT_EQ(crash::eventJSON(scrubbed), crash::eventJSON(c.expected));
        EXPECT_FALSE(scrubbed.user || scrubbed.request || scrubbed.breadcrumbs || scrubbed.extra);
    }
}

TEST(CrashReportingTest, LongMessagesAreCutAfterRedaction) {
    crash::CrashEvent event;
    // A key that redaction shortens, then more text than the limit.
    std::string text = "key sk-proj-" + std::string(500, 'a') + " " + std::string(9500, 'x');
    event.message = crash::CrashMessage{text, {}, {}};
    auto scrubbed = scrubCrashEvent(event);
    ASSERT_TRUE(scrubbed.message);
    EXPECT_EQ(text::graphemeCount(scrubbed.message->formatted), 4000u);
    EXPECT_EQ(scrubbed.message->formatted.rfind("key [REDACTED_API_KEY] xxx", 0), 0u);
    EXPECT_EQ(&sanitizeDiagnosticText, &redactSensitiveText);
}

TEST(CrashReportingTest, ACrashedProgramIsReportedNextTimeWithoutTheHomePath) {
    testing::TemporaryDirectory temporary;
    fs::path home = temporary / "home" / "someone";
    fs::path folder = home / ".cache" / "Tomelet" / "CrashReports";
    std::string secretPath = (home / "Books" / "private notes.pdf").string();

    process::Options options;
    options.arguments = {testing::binaryPath("tomelet-test-crasher").string(), folder.string(), "segv", secretPath};
    process::Subprocess segv(options);
    EXPECT_EQ(segv.communicate().status.signal, SIGSEGV);
    options.arguments = {testing::binaryPath("tomelet-test-crasher").string(), folder.string(), "terminate",
                         "cannot open " + secretPath + " for Bearer abc123"};
    process::Subprocess terminate(options);
    EXPECT_EQ(terminate.communicate().status.signal, SIGABRT);

    testing::LoopbackServer server;
    std::atomic<int> answer = 500;
    server.on("POST", "/api/7/envelope/", [&](const httplib::Request&, httplib::Response& r) { r.status = answer.load(); });
    crash::CrashReportingOptions crashOptions;
    configureCrashReporting(crashOptions, "https://placeholder");
    crashOptions.dsn = "http://key@127.0.0.1:" + std::to_string(server.port()) + "/7";

    // Refused: both stay for the next start.
    crash::CrashClient client(crashOptions, folder, "1.0");
    EXPECT_EQ(client.sendStoredReports().kept, 2);
    answer = 200;
    EXPECT_EQ(client.sendStoredReports().sent, 2);

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    std::vector<std::string> types;
    for (std::size_t i = 2; i < 4; ++i) {
        const std::string& body = requests[i].body;
        EXPECT_EQ(body.find(home.string()), std::string::npos) << body;
        EXPECT_EQ(body.find("someone"), std::string::npos) << body;
        EXPECT_EQ(body.find("abc123"), std::string::npos) << body;
        auto payload = body.substr(body.find('\n', body.find('\n') + 1) + 1);
        auto event = nlohmann::json::parse(payload);
        auto exception = event["exception"]["values"][0];
        types.push_back(exception["type"]);
        if (exception["type"] == "std::terminate") {
            // The temporary home is not the process's $HOME, so the path is
            // redacted as any other home folder path.
            EXPECT_NE(exception["value"].get<std::string>().find("[REDACTED]"), std::string::npos);
        }
    }
    std::sort(types.begin(), types.end());
    EXPECT_EQ(types, (std::vector<std::string>{"SIGSEGV", "std::terminate"}));
}

} // namespace
} // namespace tomelet
