// The user's settings (the design's user defaults): one JSON object in
// $XDG_CONFIG_HOME/Tomelet/settings.json, read again when another process
// changed it, and replaced atomically on every write. A file that is not a
// JSON object (or nests deeper than the JSON bound) reads as empty settings;
// the first write moves it to "settings.json.damaged" first. Thread-safe.
#pragma once

#include "platform/core/signal.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tomelet {

class Settings {
public:
    explicit Settings(std::filesystem::path file);

    // The settings of this user; tests may replace it.
    static std::shared_ptr<Settings> shared();
    static void setShared(std::shared_ptr<Settings> settings);

    std::optional<nlohmann::json> value(const std::string& key) const;
    std::optional<std::string> string(const std::string& key) const;
    std::optional<std::int64_t> integer(const std::string& key) const;
    std::optional<bool> boolean(const std::string& key) const;

    // Texts are kept as valid UTF-8: ill-formed bytes in keys and strings
    // become U+FFFD, as everywhere in the text layer. Throws FileError when
    // the file can't be written, and then neither memory nor file changed.
    void set(const std::string& key, nlohmann::json value);
    void remove(const std::string& key);

    const std::filesystem::path& file() const { return file_; }

    // Emitted with the key after a `set` or `remove` through this object has
    // been written, on the writing thread and outside the lock, so observers
    // may read the new value.
    // Writes by another process are not announced; they are seen at the
    // next read.
    Signal<std::string> changed;

private:
    void reloadIfChanged() const;  // holds mutex_
    // Writes `values` to the file; holds mutex_.
    void save(const nlohmann::json& values) const;

    std::filesystem::path file_;
    mutable std::mutex mutex_;
    mutable nlohmann::json values_ = nlohmann::json::object();
    mutable std::filesystem::file_time_type loadedTime_{};
    mutable bool loaded_ = false;
    // The file on disk is not a readable settings object.
    mutable bool damaged_ = false;
};

} // namespace tomelet
