// The reader's remembered display choices in the user's settings: each
// book's layout and fit under "TomeletReaderBookDisplay." + the book id
// (the id exactly as spelled). One shared instance over the shared
// settings; tests make their own over a settings file of their own.
#pragma once

#include "platform/core/settings.h"
#include "platform/core/signal.h"
#include "reader/reader_display_mode.h"
#include "reader/reader_ruler_settings.h"
#include "reader/reader_speech_controller.h"

#include <functional>
#include <memory>
#include <string>

namespace tomelet {

class ReaderDisplayPreferenceStore {
public:
    static constexpr const char* kBookDisplayKeyPrefix = "TomeletReaderBookDisplay.";

    explicit ReaderDisplayPreferenceStore(std::shared_ptr<Settings> defaults);
    // Made on first use over Settings::shared().
    static std::shared_ptr<ReaderDisplayPreferenceStore> shared();

    const std::shared_ptr<Settings>& defaults() const { return defaults_; }

    static std::string bookDisplayKey(const std::string& bookId) { return kBookDisplayKeyPrefix + bookId; }

    // Stores both fields together; a failed write stores nothing and is not
    // reported.
    void save(const ReaderBookDisplayPreferences& preferences, const std::string& bookId);
    // The stored choice; (single, fitPage) when nothing valid is stored.
    // Never fails.
    ReaderBookDisplayPreferences load(const std::string& bookId) const;

    // The reading ruler's settings, one set for every book (defined with
    // the ruler settings). Loading yields the defaults when nothing valid is
    // stored; a failed save stores nothing and is not reported.
    void saveRulerSettings(const ReaderRulerSettings& settings);
    ReaderRulerSettings loadRulerSettings() const;

    // Read-aloud's rate and voices (defined with the speech controller):
    // a rate that is not one of the offered speeds reads as normal, an
    // absent or empty voice as the language's default voice.
    ReaderSpeechSettings loadSpeechSettings() const;

    // Calls `onChange` after every write of `key` through these settings.
    [[nodiscard]] Connection observe(const std::string& key, std::function<void()> onChange) const;

private:
    std::shared_ptr<Settings> defaults_;
};

} // namespace tomelet
