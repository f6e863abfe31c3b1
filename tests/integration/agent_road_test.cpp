// The command line over books the pipeline itself imported: through the
// development import driver, and through `submit-import` taken up by the
// application running without a display. Real children throughout: the
// program, the development backend and model, the document script.
#include "import_road_fixture.h"

#include "platform/core/environment.h"
#include "platform/crypto/digest.h"
#include "platform/process/subprocess.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>

namespace tomelet::testing {
namespace {

namespace fs = std::filesystem;

class AgentRoadTest : public ImportRoadTest {
protected:
    // `tomelet --agent-cli <words…>` in this test's environment.
    process::RunResult agent(const std::vector<std::string>& words) {
        process::Options options;
        options.arguments = {binaryPath("tomelet").string(), "--agent-cli"};
        options.arguments.insert(options.arguments.end(), words.begin(), words.end());
        options.standardInput = process::Redirect::discard;
        auto result = process::run(options, {}, {}, std::chrono::seconds(600));
        EXPECT_FALSE(result.timedOut);
        return result;
    }

    nlohmann::json agentJSON(const std::vector<std::string>& words) {
        const auto result = agent(words);
        EXPECT_EQ(result.status.code, 0) << words.front() << ": " << result.standardError;
        EXPECT_EQ(result.standardError, "");
        return nlohmann::json::parse(result.standardOutput, nullptr, false);
    }
};

// The book's id from the driver's report ("  id:     <id>").
std::string reportedBookId(const std::string& report) {
    const std::string label = "\n  id:     ";
    const auto at = report.find(label);
    if (at == std::string::npos) return {};
    const auto start = at + label.size();
    return report.substr(start, report.find('\n', start) - start);
}

TEST_F(AgentRoadTest, AnImportedBooksFiguresAreGeneratedAndDeliveredWithTheirDigests) {
    process::Options options;
    options.arguments = {binaryPath("tomelet-dev-import").string(), testDataPath("fixtures/text-book-ja.pdf").string()};
    options.standardInput = process::Redirect::discard;
    options.mergeErrorIntoOutput = true;
    const auto imported = process::run(options, {}, {}, std::chrono::seconds(600));
    ASSERT_TRUE(imported.status.success()) << imported.standardOutput;
    const std::string bookId = reportedBookId(imported.standardOutput);
    ASSERT_FALSE(bookId.empty()) << imported.standardOutput;

    const auto figures = agentJSON({"figures", "--book", bookId});
    ASSERT_TRUE(figures.is_array()) << figures;
    ASSERT_GE(figures.size(), 2u) << figures;
    for (const auto& figure : figures) ASSERT_TRUE(figure.contains("imageSha256")) << figure;

    const auto forced = agentJSON({"figures", "generate", "--book", bookId, "--force"});
    EXPECT_EQ(forced.value("status", ""), "completed") << forced;
    const auto again = agentJSON({"figures", "generate", "--book", bookId});
    EXPECT_EQ(again.value("status", ""), "unchanged") << again;

    // Listed after the run, each figure's image is the one its digest names.
    const auto listed = agentJSON({"figures", "--book", bookId});
    ASSERT_EQ(listed.size(), figures.size()) << listed;
    for (const auto& figure : listed) {
        const std::string id = figure["id"];
        SCOPED_TRACE(id);
        const auto delivered = agent({"deliver", "--book", bookId, "--artifact", "figure", "--figure", id});
        ASSERT_EQ(delivered.status.code, 0) << delivered.standardError;
        EXPECT_FALSE(delivered.standardOutput.empty());
        EXPECT_EQ(crypto::sha256Hex(delivered.standardOutput), figure["imageSha256"].get<std::string>());
    }
}

TEST_F(AgentRoadTest, SubmitImportIsTakenUpByTheApplicationRunningWithoutADisplay) {
    // The application as the README runs it: offscreen, no session bus.
    process::Options application;
    application.arguments = {binaryPath("tomelet").string()};
    application.standardInput = process::Redirect::discard;
    application.standardOutput = process::Redirect::discard;
    application.standardError = process::Redirect::discard;
    application.environment = Environment::process().all();
    (*application.environment)["QT_QPA_PLATFORM"] = "offscreen";
    application.environment->erase("DISPLAY");
    application.environment->erase("WAYLAND_DISPLAY");
    application.environment->erase("DBUS_SESSION_BUS_ADDRESS");
    process::Subprocess running(std::move(application));

    const auto paths = agentJSON({"paths"});
    const std::string job = "5A3C2B1D-0E9F-4A7B-8C6D-112233445566";
    const fs::path staged = fs::path(paths["importSources"].get<std::string>()) / "5a3c2b1d-0e9f-4a7b-8c6d-112233445566" /
                            "text-book-ja.pdf";
    fs::create_directories(staged.parent_path());
    fs::copy_file(testDataPath("fixtures/text-book-ja.pdf"), staged);
    const auto submitted = agentJSON({"submit-import", "--job", job, "--file", staged.string()});
    EXPECT_EQ(submitted, nlohmann::json({{"jobId", job}, {"status", "submitted"}}));

    // Followed until the job is done.
    process::Options follow;
    follow.arguments = {binaryPath("tomelet").string(), "--agent-cli", "queue", "--job", job, "--follow"};
    follow.standardInput = process::Redirect::discard;
    process::Subprocess following(std::move(follow));
    nlohmann::json last;
    for (;;) {
        const auto line = following.readLine(process::Stream::standardOutput, {}, std::chrono::seconds(600));
        ASSERT_TRUE(line) << "the follow ended: " << following.readAll(process::Stream::standardError);
        last = nlohmann::json::parse(*line);
        if (last["items"].empty()) continue;  // not yet taken from the inbox
        const std::string state = last["items"][0]["state"];
        if (state == "completed") break;
        ASSERT_TRUE(state == "queued" || state == "processing") << last;
    }
    ::kill(following.pid(), SIGTERM);
    following.wait();
    ASSERT_TRUE(last["items"][0].contains("bookId")) << last;
    const std::string bookId = last["items"][0]["bookId"];

    const auto outline = agentJSON({"outline", "--book", bookId});
    ASSERT_TRUE(outline.is_array()) << outline;
    EXPECT_FALSE(outline.empty());

    // The exports the import queued run to their end first: a quit in the
    // middle of one leaves its work folder for the next start to sweep,
    // which this test's empty temporary folder would count.
    const auto idleBy = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    for (;;) {
        const auto all = agentJSON({"queue"});
        const bool busy = std::any_of(all["items"].begin(), all["items"].end(), [](const auto& item) {
            const auto state = item["state"].template get<std::string>();
            return state == "queued" || state == "processing" || state == "cancelling";
        });
        if (!busy) break;
        ASSERT_LT(std::chrono::steady_clock::now(), idleBy) << "the queue never went idle: " << all;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }

    // SIGTERM ends the application cleanly; the queue file still reads,
    // with the job completed.
    ::kill(running.pid(), SIGTERM);
    const auto status = running.wait();
    EXPECT_TRUE(status.exited()) << "signal " << status.signal;
    EXPECT_EQ(status.code, 0);
    const auto queue = agentJSON({"queue", "--job", job});
    ASSERT_EQ(queue["items"].size(), 1u) << queue;
    EXPECT_EQ(queue["items"][0]["state"], "completed");
    EXPECT_EQ(queue["items"][0]["bookId"], bookId);
}

} // namespace
} // namespace tomelet::testing
