// The application's one client of the Codex app-server: the `codex` program
// started with "app-server" as a child process, spoken to in JSON lines.
// Thread-safe: any number of requests and turns are in flight at once over
// the one process, told apart by request id and turn key.
#pragma once

#include "llm/codex_messages.h"
#include "llm/structured_completion.h"
#include "model/json_value.h"
#include "platform/core/clock.h"
#include "platform/core/environment.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tomelet {
class TomeletActivityLog;
}

namespace tomelet::llm {

class CodexAppServer {
public:
    struct Options {
        Duration turnTimeout = std::chrono::seconds(900);
        Duration requestTimeout = std::chrono::seconds(120);
        // Started instead of the discovered program (tests, a chosen install).
        std::optional<std::filesystem::path> executableOverride;
        // Where usage events go; the shared activity log when null.
        TomeletActivityLog* activityLog = nullptr;
        // Opens the sign-in page in the user's browser (xdg-open by default).
        std::function<void(const std::string& url)> openURL;
        Environment environment = Environment::process();
        // The application's data folder, which holds its Codex home.
        std::optional<std::filesystem::path> applicationSupport;
        AISettingsSources settings;
        // The pause between sign-in polls.
        Duration signInPollInterval = std::chrono::seconds(1);
        int signInPolls = 120;
    };

    struct Completion {
        std::string text;
        std::optional<CodexTokenUsage> usage;
    };

    explicit CodexAppServer(Options options);
    ~CodexAppServer();
    CodexAppServer(const CodexAppServer&) = delete;
    CodexAppServer& operator=(const CodexAppServer&) = delete;

    static CodexAppServer& shared();

    // Starts the child and does the handshake when needed; concurrent callers
    // share one handshake, and a failed one is tried again by the next caller.
    void ensureInitialized(std::stop_token stop = {});
    // One request and its result; throws CodexAppServerError (rpc,
    // requestTimedOut, processExited, malformedResponse) or cancellation.
    JSONValue request(const std::string& method, const JSONValue& params, std::stop_token stop = {});
    void notify(const std::string& method, const JSONValue& params);
    // Stops the child and fails everything waiting with processExited(0).
    void stop();

    std::optional<OpenAIAccount> readAccount(std::stop_token stop = {});
    OpenAIAccount signIn(std::stop_token stop = {});
    std::vector<OpenAIModel> listModels(bool includeHidden, std::stop_token stop = {});

    // One structured request in an ephemeral thread with one turn.
    Completion completeStructured(const std::filesystem::path& workingDirectory, const std::string& prompt,
                                  const std::vector<std::filesystem::path>& imageURLs, const JSONValue& outputSchema,
                                  const std::string& developerInstructions,
                                  const std::optional<std::string>& reasoningEffort, std::stop_token stop = {});

    // The process id of the running child (for tests); none when idle.
    std::optional<int> childProcessID() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

} // namespace tomelet::llm
