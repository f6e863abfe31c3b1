// A Codex client talking to the scripted fake app-server in a temporary home.
#pragma once

#include "diagnostics/activity_log.h"
#include "llm/codex_app_server.h"
#include "model/json_codec.h"
#include "platform/core/files.h"

#include "fake_codex.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tomelet::llm::testing {

// Members are destroyed in reverse order of declaration, so the client goes first, while the URL
// list its callback writes to, the log, the settings and the directory still exist. Keep the
// client declared last.
class CodexFixture : public ::testing::Test {
protected:
    tomelet::testing::TemporaryDirectory dir;
    std::shared_ptr<Settings> settings = std::make_shared<Settings>(dir / "settings.json");
    TomeletActivityLog activityLog{dir / "events.ndjson"};
    std::vector<std::string> openedURLs;
    std::unique_ptr<CodexAppServer> client;

    // The opener and the 10 ms sign-in poll are set after the fake's options are built, so they
    // replace whatever the caller passed for them. A second call builds the new client before the
    // old one is destroyed.
    void start(const json::Json& script, CodexAppServer::Options options = {}) {
        options = tomelet::testing::fakeCodexOptions(dir, script, activityLog, settings, std::move(options));
        options.openURL = [this](const std::string& url) { openedURLs.push_back(url); };
        options.signInPollInterval = std::chrono::milliseconds(10);
        client = std::make_unique<CodexAppServer>(std::move(options));
    }

    // Every request or notification the fake received, in order.
    std::vector<json::Json> received() const {
        std::vector<json::Json> out;
        for (const auto& l : lines()) {
            if (l.contains("received")) out.push_back(l["received"]);
        }
        return out;
    }

    std::vector<json::Json> receivedWithMethod(const std::string& method) const {
        std::vector<json::Json> out;
        for (auto& m : received()) {
            // A message without a method counts as having an empty one, so it matches no real
            // method name.
            if (m.value("method", "") == method) out.push_back(m);
        }
        return out;
    }

    int launches() const {
        int n = 0;
        // Each line that has a "launch" key adds one, since the bool converts to 0 or 1.
        for (const auto& l : lines()) n += l.contains("launch");
        return n;
    }

    std::vector<TomeletLogEntry> usageEvents() const {
        std::vector<TomeletLogEntry> out;
        for (auto& e : activityLog.entries({})) {
            if (e.event == "request.usage") out.push_back(e);
        }
        return out;
    }

private:
    // Reads the log afresh on each call, so a result is a snapshot of that moment. A file that
    // can't be read gives an empty list, as when nothing was launched.
    std::vector<json::Json> lines() const {
        std::vector<json::Json> out;
        std::string content;
        try {
            content = files::readFile(dir / "fake.log");
        } catch (...) {
            return out;
        }
        std::size_t start = 0;
        while (start < content.size()) {
            auto end = content.find('\n', start);
            if (end == std::string::npos) end = content.size();
            // Blank lines are skipped, and a last line without a newline still counts: "a\n\nb"
            // gives "a" and "b".
            if (end > start) out.push_back(json::Json::parse(content.substr(start, end - start)));
            start = end + 1;
        }
        return out;
    }
};

inline json::Json signedIn() { return {{"type", "chatgpt"}, {"email", "reader@example.com"}}; }

} // namespace tomelet::llm::testing
