/*
 * Converts the language choice to and from its stored text and fixes the language of the process.
 * The stored list passes through currentAppLanguage into appLanguageLaunchValue, which keeps its
 * first answer, and applyLaunchLanguage acts on that answer. storeAppLanguage touches only the
 * settings, so a choice made after that first reading waits for the next process.
 */
#include "platform/core/app_language.h"

#include "platform/core/localization.h"

namespace tomelet {

std::string rawValue(AppLanguage language) {
    switch (language) {
    case AppLanguage::japanese: return "ja";
    case AppLanguage::english: return "en";
    case AppLanguage::system: break;
    }
    return "system";
}

std::optional<AppLanguage> appLanguageFromRawValue(std::string_view raw) {
    for (auto language : kAllAppLanguages) {
        if (rawValue(language) == raw) return language;
    }
    return std::nullopt;
}

std::string pickerTitle(AppLanguage language) {
    switch (language) {
    case AppLanguage::japanese: return "日本語";
    case AppLanguage::english: return "English";
    case AppLanguage::system: break;
    }
    return localized("システムに従う");
}

AppLanguage currentAppLanguage(const Settings& settings) {
    auto value = settings.value(kAppLanguageSettingsKey);
    if (!value || !value->is_array() || value->empty()) return AppLanguage::system;
    // The whole list is checked, not just the entry used: ["ja", 5] reads as system.
    for (const auto& entry : *value) {
        if (!entry.is_string()) return AppLanguage::system;
    }
    const auto& first = (*value)[0].get_ref<const std::string&>();
    // Matching the prefix admits regional tags, so "ja-JP" reads as Japanese and "en-GB" as
    // English.
    if (first.starts_with("ja")) return AppLanguage::japanese;
    if (first.starts_with("en")) return AppLanguage::english;
    return AppLanguage::system;
}

void storeAppLanguage(AppLanguage language, Settings& settings) {
    if (language == AppLanguage::system) {
        settings.remove(kAppLanguageSettingsKey);
        return;
    }
    settings.set(kAppLanguageSettingsKey, nlohmann::json::array({rawValue(language)}));
}

AppLanguage appLanguageLaunchValue() {
    // Threads that ask at the same time wait for the one initialisation and get the same value.
    static const AppLanguage value = currentAppLanguage(*Settings::shared());
    return value;
}

void applyLaunchLanguage(const Environment& environment) {
    switch (appLanguageLaunchValue()) {
    case AppLanguage::japanese: setInterfaceLanguage(InterfaceLanguage::japanese); break;
    case AppLanguage::english: setInterfaceLanguage(InterfaceLanguage::english); break;
    case AppLanguage::system: setInterfaceLanguage(interfaceLanguageOfLocale(environment)); break;
    }
}

} // namespace tomelet
