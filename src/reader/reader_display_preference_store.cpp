/*
 * Keeps a book's layout and fit in the settings as a JSON object. Saving parses the encoded text
 * into that object, and loading dumps it back to text for the same decoder, so the check of what
 * is valid stays in ReaderBookDisplayPreferences. Both sides build their key with bookDisplayKey.
 */
#include "reader/reader_display_preference_store.h"

#include "platform/core/bounded_json.h"
#include "platform/core/error.h"

#include <mutex>

namespace tomelet {

ReaderDisplayPreferenceStore::ReaderDisplayPreferenceStore(std::shared_ptr<Settings> defaults)
    : defaults_(std::move(defaults)) {}

std::shared_ptr<ReaderDisplayPreferenceStore> ReaderDisplayPreferenceStore::shared() {
    static std::once_flag once;
    static std::shared_ptr<ReaderDisplayPreferenceStore> store;
    // call_once makes simultaneous first callers wait for one construction, so they all get the
    // same instance.
    std::call_once(once, [] { store = std::make_shared<ReaderDisplayPreferenceStore>(Settings::shared()); });
    return store;
}

void ReaderDisplayPreferenceStore::save(const ReaderBookDisplayPreferences& preferences, const std::string& bookId) {
    // The settings file is JSON, so the encoded preferences are kept as the
    // JSON object itself rather than as opaque bytes.
    try {
        defaults_->set(bookDisplayKey(bookId), parseBoundedJSON(preferences.toJSONText()));
    } catch (const Error&) {
    } catch (const nlohmann::json::exception&) {
    }
}

ReaderBookDisplayPreferences ReaderDisplayPreferenceStore::load(const std::string& bookId) const {
    auto value = defaults_->value(bookDisplayKey(bookId));
    // A missing key and a value of another JSON type, such as a bare string, both give the
    // defaults without reaching the decoder.
    if (!value || !value->is_object()) return {};
    return ReaderBookDisplayPreferences::fromJSONText(value->dump()).value_or(ReaderBookDisplayPreferences{});
}

Connection ReaderDisplayPreferenceStore::observe(const std::string& key, std::function<void()> onChange) const {
    // The slot holds its own copies of the key and callback, so the caller's arguments may go away
    // while the connection lasts.
    return defaults_->changed.connect([key, onChange = std::move(onChange)](const std::string& changed) {
        if (changed == key) onChange();
    });
}

} // namespace tomelet
