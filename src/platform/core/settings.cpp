/*
 * Keeps a JSON object in memory in step with a file. Every read and write first calls
 * reloadIfChanged(), which parses the file again when its modification time differs from the one
 * remembered. A write changes a copy of the values, saves it, and only then makes it the current
 * state, so a failed save leaves memory as it was. Observers are told last, after the lock is
 * released.
 */
#include "platform/core/settings.h"

#include "platform/core/bounded_json.h"
#include "platform/core/error.h"
#include "platform/core/files.h"
#include "platform/core/storage_paths.h"
#include "platform/core/text.h"

namespace tomelet {

namespace fs = std::filesystem;

namespace {
std::mutex sharedMutex;
std::shared_ptr<Settings> sharedSettings;
} // namespace

Settings::Settings(fs::path file) : file_(std::move(file)) {}

// Made at first use. Callers share ownership, so an object still in use survives its replacement
// through setShared().
std::shared_ptr<Settings> Settings::shared() {
    std::lock_guard lock(sharedMutex);
    if (!sharedSettings) sharedSettings = std::make_shared<Settings>(storage::configDirectory() / "settings.json");
    return sharedSettings;
}

void Settings::setShared(std::shared_ptr<Settings> settings) {
    std::lock_guard lock(sharedMutex);
    sharedSettings = std::move(settings);
}

void Settings::reloadIfChanged() const {
    std::error_code ec;
    auto time = fs::last_write_time(file_, ec);
    // With no file to look at, the values already in memory stay: none on a first read, the last
    // ones loaded after that.
    if (ec) {
        if (!loaded_) loaded_ = true;
        return;
    }
    if (loaded_ && time == loadedTime_) return;
    loaded_ = true;
    loadedTime_ = time;
    nlohmann::json parsed;
    try {
        // When this throws, `parsed` stays null, which is not an object and so counts as damaged
        // below.
        parsed = parseBoundedJSON(files::readFile(file_));
    } catch (const Error&) {
        // Unreadable: read as damaged.
    }
    // A damaged file reads as empty settings rather than failing every
    // lookup; the first write keeps it aside instead of writing over it.
    damaged_ = !parsed.is_object();
    values_ = damaged_ ? nlohmann::json::object() : std::move(parsed);
}

namespace {

// The value with every key and string as valid UTF-8, so that the file
// written from it always parses again.
nlohmann::json withValidUTF8(const nlohmann::json& value) {
    switch (value.type()) {
    case nlohmann::json::value_t::string: return text::sanitizeUTF8(value.get_ref<const std::string&>());
    case nlohmann::json::value_t::object: {
        auto out = nlohmann::json::object();
        // Keys that differ only in ill-formed bytes can become equal here; the later one then
        // wins.
        for (const auto& [k, v] : value.items()) out[text::sanitizeUTF8(k)] = withValidUTF8(v);
        return out;
    }
    case nlohmann::json::value_t::array: {
        auto out = nlohmann::json::array();
        for (const auto& v : value) out.push_back(withValidUTF8(v));
        return out;
    }
    default: return value;
    }
}

} // namespace

void Settings::save(const nlohmann::json& values) const {
    std::string text;
    try {
        // Turned into text before any file is touched, so a string that can't be encoded leaves
        // the disk as it was.
        text = values.dump(2) + "\n";
    } catch (const nlohmann::json::exception&) {
        throw FileError(FileErrorCode::writeInapplicableStringEncoding, file_.string());
    }
    if (damaged_) {
        fs::path aside = file_;
        aside += ".damaged";
        std::error_code ec;
        fs::rename(file_, aside, ec);
        damaged_ = false;
    }
    files::writeFileAtomically(file_, text);
    std::error_code ec;
    // Remembers the time of our own write, so the next read doesn't parse the file again.
    loadedTime_ = fs::last_write_time(file_, ec);
}

std::optional<nlohmann::json> Settings::value(const std::string& key) const {
    std::lock_guard lock(mutex_);
    reloadIfChanged();
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return *it;
}

std::optional<std::string> Settings::string(const std::string& key) const {
    auto v = value(key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<std::int64_t> Settings::integer(const std::string& key) const {
    auto v = value(key);
    if (!v || !v->is_number_integer()) return std::nullopt;
    return v->get<std::int64_t>();
}

std::optional<bool> Settings::boolean(const std::string& key) const {
    auto v = value(key);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

void Settings::set(const std::string& key, nlohmann::json value) {
    auto stored = text::sanitizeUTF8(key);
    {
        std::lock_guard lock(mutex_);
        // Takes in what another process has already written, because save() replaces the whole
        // object and would otherwise undo it.
        reloadIfChanged();
        // Memory changes only once the file holds the new state.
        auto updated = values_;
        updated[stored] = withValidUTF8(value);
        save(updated);
        values_ = std::move(updated);
    }
    // Observers get the cleaned key, the one the value is stored under.
    changed.emit(stored);
}

// Removing a key that isn't there still writes the file and still tells the observers.
void Settings::remove(const std::string& key) {
    {
        std::lock_guard lock(mutex_);
        reloadIfChanged();
        auto updated = values_;
        updated.erase(key);
        save(updated);
        values_ = std::move(updated);
    }
    changed.emit(key);
}

} // namespace tomelet
