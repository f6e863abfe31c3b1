/*
 * Picks the codex program to run and prepares the folder for its private home. current() answers
 * from a mutex-guarded cache, or else runs discover(), which takes a usable override at once or
 * hands candidate paths to selectBest(). There the paths are reduced to distinct executable files,
 * each is run with --version, and the parsed numbers are compared. Version output that can't be
 * read becomes none, so it loses the comparison without stopping the search.
 */
#include "llm/codex_executable.h"

#include "platform/core/error.h"
#include "platform/core/files.h"
#include "platform/core/storage_paths.h"
#include "platform/core/text.h"
#include "platform/process/subprocess.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <mutex>
#include <set>
#include <sstream>

namespace tomelet::llm {

namespace fs = std::filesystem;

namespace {

std::mutex cacheMutex;
std::optional<CodexExecutable> cache;

// stat() follows links, so a link to a program passes. The regular-file test is needed because
// folders usually carry the execute bit too.
bool isExecutableFile(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return ::access(path.c_str(), X_OK) == 0;
}

// Compares number by number, with missing parts counted as 0: {1, 2} equals {1, 2, 0}, and {0, 10}
// is above {0, 9}, unlike in a text comparison.
int compareVersions(const std::vector<std::int64_t>& a, const std::vector<std::int64_t>& b) {
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        auto x = i < a.size() ? a[i] : 0;
        auto y = i < b.size() ? b[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

// Each character of separators splits on its own, and empty pieces are dropped: "/a::/b" split on
// ":" gives "/a" and "/b". Callers may therefore read a piece's first character unchecked.
std::vector<std::string> splitNonEmpty(const std::string& s, const std::string& separators) {
    std::vector<std::string> out;
    std::string piece;
    for (char c : s) {
        if (separators.find(c) != std::string::npos) {
            if (!piece.empty()) out.push_back(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    if (!piece.empty()) out.push_back(piece);
    return out;
}

} // namespace

std::optional<CodexExecutable> CodexExecutable::current() {
    {
        std::lock_guard lock(cacheMutex);
        if (cache) return cache;
    }
    // The lock is not held here because probing can take seconds. Two callers that both miss may
    // both search, and the later success replaces the earlier one.
    auto env = Environment::process();
    auto found = discover(env, storage::homeDirectory(env));
    if (found) {
        std::lock_guard lock(cacheMutex);
        cache = found;
    }
    return found;
}

std::vector<std::string> CodexExecutable::candidatePaths(const Environment& environment, const fs::path& home) {
    std::vector<std::string> out;
    if (auto v = environment.get("TOMELET_CODEX_PATH"); v && !v->empty()) out.push_back(*v);
    // Per-user installs (an npm prefix, a version manager) are on PATH only.
    // Relative entries would search whatever folder we happen to be in.
    if (auto path = environment.get("PATH")) {
        for (const auto& folder : splitNonEmpty(*path, ":")) {
            if (folder.front() == '/') out.push_back((fs::path(folder) / "codex").string());
        }
    }
    // The places a Linux install puts it: npm's global prefix, the user's
    // own bin folder, a distribution package, a Homebrew-on-Linux prefix.
    out.push_back("/usr/local/bin/codex");
    if (!home.empty()) out.push_back((home / ".local/bin/codex").string());
    out.push_back("/usr/bin/codex");
    out.push_back("/home/linuxbrew/.linuxbrew/bin/codex");
    std::erase_if(out, [](const std::string& s) { return s.empty(); });
    return out;
}

std::optional<CodexExecutable> CodexExecutable::discover(const Environment& environment, const fs::path& home) {
    // A runnable override wins whatever version it reports, even none. One that isn't an
    // executable file is passed over and the normal search follows.
    if (auto v = environment.get("TOMELET_CODEX_PATH"); v && !v->empty() && isExecutableFile(*v)) {
        return CodexExecutable{fs::path(*v), probeVersion(*v)};
    }
    // The override was handled above; the rest of the search reads only PATH.
    auto rest = Environment::empty();
    if (auto path = environment.get("PATH")) rest = Environment({{"PATH", *path}});
    return selectBest(candidatePaths(rest, home));
}

std::optional<CodexExecutable> CodexExecutable::selectBest(const std::vector<std::string>& paths) {
    std::vector<std::string> kept;
    std::set<std::string> seen;
    for (const auto& path : paths) {
        if (!isExecutableFile(path)) continue;
        std::error_code ec;
        auto resolved = fs::canonical(path, ec);
        // The resolved path is only the duplicate key; the path as found is kept. Without this,
        // /usr/bin/codex would be probed twice whenever /usr/bin is on PATH.
        auto key = ec ? path : resolved.string();
        if (!seen.insert(key).second) continue;
        kept.push_back(path);
    }
    if (kept.empty()) return std::nullopt;
    CodexExecutable best{kept.front(), probeVersion(kept.front())};
    for (std::size_t i = 1; i < kept.size(); ++i) {
        CodexExecutable candidate{kept[i], probeVersion(kept[i])};
        auto mine = candidate.version ? parseVersion(*candidate.version) : std::nullopt;
        if (!mine) continue;
        auto theirs = best.version ? parseVersion(*best.version) : std::nullopt;
        // Strictly greater, so a tie keeps the earlier path. A best without a readable version
        // yields to a later one that has it: none, 0.9.1, 0.10.0 ends with the third.
        if (!theirs || compareVersions(*mine, *theirs) > 0) best = candidate;
    }
    return best;
}

std::optional<std::string> CodexExecutable::probeVersion(const fs::path& url, std::chrono::milliseconds limit) {
    try {
        process::Options options;
        options.arguments = {url.string(), "--version"};
        options.standardInput = process::Redirect::discard;
        options.standardError = process::Redirect::discard;
        options.terminationGrace = std::chrono::milliseconds(500);
        auto result = process::run(options, {}, {}, limit);
        if (result.timedOut || !result.status.success()) return std::nullopt;
        return versionToken(text::sanitizeUTF8(result.standardOutput));
    } catch (const Error&) {
        return std::nullopt;
    }
}

std::optional<std::string> CodexExecutable::versionToken(const std::string& text) {
    std::istringstream words(text);
    std::string word;
    while (words >> word) {
        // The v is cut before the digit test, so "tool v1.4.2-beta" skips "tool" and returns
        // "1.4.2-beta", suffix included.
        if (!word.empty() && word[0] == 'v') word.erase(0, 1);
        if (word.empty() || !std::isdigit(static_cast<unsigned char>(word[0]))) continue;
        if (parseVersion(word)) return word;
    }
    return std::nullopt;
}

std::optional<std::vector<std::int64_t>> CodexExecutable::parseVersion(const std::string& version) {
    // Only the text before the first - or + counts: 1.4.2-beta gives {1, 4, 2} and so ties with
    // 1.4.2.
    auto pieces = splitNonEmpty(version, "-+");
    std::string head = pieces.empty() ? std::string() : pieces.front();
    auto parts = splitNonEmpty(head, ".");
    if (parts.empty()) return std::nullopt;
    std::vector<std::int64_t> out;
    for (const auto& p : parts) {
        std::int64_t v = 0;
        auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), v);
        // Rejects a part with trailing letters, such as 2rc1, and one too large for 64 bits,
        // rather than comparing a half-read number.
        if (ec != std::errc() || end != p.data() + p.size()) return std::nullopt;
        out.push_back(v);
    }
    return out;
}

fs::path codexUserHomeDirectory(const Environment& environment, const fs::path& home) {
    if (auto v = environment.get("CODEX_HOME"); v && !v->empty()) return fs::path(*v);
    return home / ".codex";
}

fs::path prepareCodexHome(const fs::path& userCodexHome, const fs::path& applicationSupport) {
    auto folder = applicationSupport / "Codex";
    files::createDirectories(folder, fs::perms(0700));
    // Also tightens a folder that already existed with a wider mode.
    if (::chmod(folder.c_str(), 0700) != 0) throw FileError::fromErrno(errno, folder.string(), true);
    auto link = folder / "auth.json";
    auto target = userCodexHome / "auth.json";
    std::error_code ec;
    // An auth.json that already leads to a file is left alone. While the user has no sign-in file,
    // no link is made, and a later call can add it.
    if (fs::exists(link, ec)) return folder;
    if (fs::exists(target, ec)) {
        // A symbolic link's text is resolved from the link's own folder, so a relative CODEX_HOME
        // would otherwise point somewhere under the new Codex folder.
        auto absolute = fs::absolute(target, ec);
        if (::symlink(absolute.c_str(), link.c_str()) != 0) throw FileError::fromErrno(errno, link.string(), true);
    }
    return folder;
}

} // namespace tomelet::llm
