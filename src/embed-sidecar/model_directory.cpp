/*
 * Tries candidate model folders in a fixed order: the one the environment names, then one placed
 * relative to the real executable. A candidate counts only if isCompleteModelDirectory accepts it;
 * a rejected first one throws, a rejected second one gives none. The executable comes from the
 * /proc link, with the stored argument zero as fall-back, so that value must be set before a
 * lookup that may need it.
 */
#include "embed-sidecar/model_directory.h"

#include "embed-sidecar/runtime_error.h"
#include "embed-sidecar/sidecar_settings.h"
#include "platform/core/text.h"

#include <mutex>

namespace tomelet::embed {

namespace {

std::mutex argumentZeroMutex;
std::string argumentZero;

// Absolute, with "." and ".." removed and no trailing separator.
fs::path standardized(const fs::path& path) {
    std::error_code ec;
    auto absolute = fs::absolute(path, ec);
    if (ec) absolute = path;
    auto normal = absolute.lexically_normal();
    // A trailing separator leaves an empty filename: "/a/b/" becomes "/a/b" here, while the root
    // "/" has no relative part and stays as it is.
    if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
    return normal;
}

} // namespace

bool isCompleteModelDirectory(const fs::path& folder) {
    std::error_code ec;
    // symlink_status looks at the entry itself, so a link counts as present whatever its target.
    if (!fs::exists(fs::symlink_status(folder / "config.json", ec))) return false;
    if (!fs::exists(fs::symlink_status(folder / "tokenizer.json", ec))) return false;
    fs::directory_iterator it(folder, ec);
    if (ec) return false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return false;
        if (it->path().filename().string().ends_with(".safetensors")) return true;
    }
    return false;
}

void setProgramArgumentZero(std::string value) {
    std::lock_guard lock(argumentZeroMutex);
    argumentZero = std::move(value);
}

fs::path programExecutablePath() {
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && !exe.empty()) return exe;
    std::string zero;
    {
        std::lock_guard lock(argumentZeroMutex);
        // Copied under the lock so that the file system calls below run without holding it.
        zero = argumentZero;
    }
    auto resolved = fs::weakly_canonical(fs::absolute(zero, ec), ec);
    return ec ? fs::path(zero) : resolved;
}

std::optional<fs::path> resolveLocalModelDirectory(const Environment& env, const fs::path& executable) {
    if (auto configured = env.get(kModelPathVariable)) {
        auto path = text::trimmed(*configured);
        // A blank value counts as unset and falls through to the shipped folder.
        if (!path.empty()) {
            auto folder = standardized(path);
            if (isCompleteModelDirectory(folder)) return folder;
            throw RuntimeError("preinstalled BGE-M3 model is incomplete: " + folder.string());
        }
    }
    std::error_code ec;
    auto real = fs::weakly_canonical(fs::absolute(executable, ec), ec);
    if (ec) real = executable;
    // For "/opt/t/bin/x" this gives "/opt/t/share/tomelet/Models/bge-m3-mlx-fp16"; links are
    // resolved first, as ".." must start from the real folder.
    auto folder = standardized(real.parent_path() / fs::path(kResourceModelPath));
    if (isCompleteModelDirectory(folder)) return folder;
    return std::nullopt;
}

std::optional<fs::path> resolveLocalModelDirectory(const Environment& env) {
    return resolveLocalModelDirectory(env, programExecutablePath());
}

} // namespace tomelet::embed
