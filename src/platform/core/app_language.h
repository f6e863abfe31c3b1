// The interface language the user chose: Japanese, English, or whatever the
// desktop's locale says. The choice is stored in the settings and takes
// effect at the next start; the language of the running instance is fixed
// once, when it starts.
#pragma once

#include "platform/core/environment.h"
#include "platform/core/settings.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tomelet {

enum class AppLanguage { system, japanese, english };

// The settings key holding the choice: a list whose first entry names the
// language; no key at all means "follow the system".
inline constexpr const char* kAppLanguageSettingsKey = "AppleLanguages";

inline constexpr std::array<AppLanguage, 3> kAllAppLanguages{AppLanguage::system, AppLanguage::japanese,
                                                            AppLanguage::english};

// "system", "ja", "en"; fromRawValue matches exactly these three.
std::string rawValue(AppLanguage language);
std::optional<AppLanguage> appLanguageFromRawValue(std::string_view raw);
// The picker's text: "システムに従う" translated; the two language names are
// always shown in their own language.
std::string pickerTitle(AppLanguage language);

// The stored choice. A missing key, a value that is not a list of strings,
// an empty list, or a first entry naming another language all read as system.
AppLanguage currentAppLanguage(const Settings& settings);
// Japanese and English store a one-entry list; system removes the key.
// Throws FileError when the settings can't be written.
void storeAppLanguage(AppLanguage language, Settings& settings);

// The language of this run: the stored choice read from the shared settings
// the first time it is asked for, and never again.
AppLanguage appLanguageLaunchValue();

// Makes the texts of this process come out in the launch language: a chosen
// language directly, else the one the locale environment names.
void applyLaunchLanguage(const Environment& environment = Environment::process());

} // namespace tomelet
