// Finds the user's `codex` program (with the version it reports) and prepares
// the application's private Codex home folder.
#pragma once

#include "platform/core/environment.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tomelet::llm {

struct CodexExecutable {
    std::filesystem::path url;  // as found, symbolic links not resolved
    std::optional<std::string> version;
    friend bool operator==(const CodexExecutable&, const CodexExecutable&) = default;

    // The cached discovery, or a new one (blocks while versions are probed).
    // Only a success is cached.
    static std::optional<CodexExecutable> current();
    static std::optional<CodexExecutable> discover(const Environment& environment,
                                                   const std::filesystem::path& homeDirectory);
    // Of the executable files among `paths` (links to one file counted once),
    // the one reporting the highest version; the earlier one on a tie.
    static std::optional<CodexExecutable> selectBest(const std::vector<std::string>& paths);
    // $TOMELET_CODEX_PATH (when given), then "codex" in each absolute folder of
    // $PATH, then the fixed places; empty ones dropped.
    static std::vector<std::string> candidatePaths(const Environment& environment,
                                                   const std::filesystem::path& homeDirectory);
    // Runs "<url> --version" for at most `limit`; the version word or none.
    static std::optional<std::string> probeVersion(const std::filesystem::path& url,
                                                   std::chrono::milliseconds limit = std::chrono::seconds(5));
    static std::optional<std::string> versionToken(const std::string& text);
    static std::optional<std::vector<std::int64_t>> parseVersion(const std::string& version);
};

// The user's own Codex home: $CODEX_HOME when set and not empty, else ~/.codex.
std::filesystem::path codexUserHomeDirectory(const Environment& environment,
                                             const std::filesystem::path& homeDirectory);
// Creates <applicationSupport>/Codex (mode 0700, on every call) with a link
// "auth.json" to the user's own sign-in file once that exists. Throws FileError.
std::filesystem::path prepareCodexHome(const std::filesystem::path& userCodexHome,
                                       const std::filesystem::path& applicationSupport);

} // namespace tomelet::llm
