// Options that run the scripted Codex app-server program
// (tests/support/fake_codex_app_server.py) in a test's temporary folder: the
// script it follows and its log live there, and so do its home and the
// application's support folder.
#pragma once

#include "diagnostics/activity_log.h"
#include "llm/codex_app_server.h"
#include "platform/core/environment.h"
#include "platform/core/settings.h"
#include "platform/core/files.h"
#include "test_support.h"

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>

namespace tomelet::testing {

inline llm::CodexAppServer::Options fakeCodexOptions(const TemporaryDirectory& dir, const nlohmann::json& script,
                                                     TomeletActivityLog& activityLog, std::shared_ptr<Settings> settings,
                                                     llm::CodexAppServer::Options options = {}) {
    files::writeFileAtomically(dir / "script.json", script.dump());
    options.executableOverride = supportPath("fake_codex_app_server.py");
    options.environment = Environment({{"FAKE_CODEX_SCRIPT", (dir / "script.json").string()},
                                       {"FAKE_CODEX_LOG", (dir / "fake.log").string()},
                                       {"HOME", (dir / "home").string()}});
    options.applicationSupport = dir / "support";
    options.activityLog = &activityLog;
    options.settings = llm::AISettingsSources{Environment::empty(), std::move(settings)};
    return options;
}

} // namespace tomelet::testing
