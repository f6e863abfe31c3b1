/*
 * Works out the per-user data, cache and settings folders from the environment; it only builds
 * paths and creates nothing.
 */
#include "platform/core/storage_paths.h"

#include <pwd.h>
#include <unistd.h>

namespace tomelet::storage {

namespace fs = std::filesystem;

// An empty HOME counts as unset, and the user database is asked next. The result is empty when
// neither names a folder.
fs::path homeDirectory(const Environment& env) {
    if (auto h = env.get("HOME"); h && !h->empty()) return fs::path(*h);
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return fs::path(pw->pw_dir);
    return {};
}

namespace {
// With HOME=/home/u, a relative XDG_CACHE_HOME such as "cache" is passed over and the folder lies
// under /home/u/.cache.
fs::path xdg(const Environment& env, const char* var, const char* fallback) {
    // The XDG rules ignore relative values.
    if (auto v = env.get(var); v && !v->empty() && fs::path(*v).is_absolute()) return fs::path(*v) / "Tomelet";
    auto home = homeDirectory(env);
    if (home.empty()) return fs::temp_directory_path() / "Tomelet";
    return home / fallback / "Tomelet";
}
} // namespace

fs::path applicationSupportDirectory(const Environment& env) { return xdg(env, "XDG_DATA_HOME", ".local/share"); }
fs::path cachesDirectory(const Environment& env) { return xdg(env, "XDG_CACHE_HOME", ".cache"); }
fs::path configDirectory(const Environment& env) { return xdg(env, "XDG_CONFIG_HOME", ".config"); }

} // namespace tomelet::storage
