/*
 * Checks how the interface language is found from the stored setting and, when that leaves the
 * choice to the system, from the environment. Reading the setting gives the current choice, while
 * the launch value keeps what was found at its first reading. Two tests replace the process-wide
 * shared settings; they must do so before asking for the launch value, and reset them to null at
 * the end so that no later test uses a removed directory.
 */
#include "platform/core/app_language.h"

#include "platform/core/localization.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace tomelet {
namespace {

TEST(AppLanguageTest, RawValuesMatchExactly) {
    EXPECT_EQ(appLanguageFromRawValue("system"), AppLanguage::system);
    EXPECT_EQ(appLanguageFromRawValue("ja"), AppLanguage::japanese);
    EXPECT_EQ(appLanguageFromRawValue("en"), AppLanguage::english);
    // Near misses in case, region and spacing are refused. A region is accepted only in the stored
    // list, where "en-GB" reads as English.
    for (const char* other : {"", "JA", "en-GB", " en", "System"}) EXPECT_EQ(appLanguageFromRawValue(other), std::nullopt) << other;
    EXPECT_EQ(pickerTitle(AppLanguage::system), "システムに従う");
    EXPECT_EQ(pickerTitle(AppLanguage::japanese), "日本語");
    EXPECT_EQ(pickerTitle(AppLanguage::english), "English");
}

TEST(AppLanguageTest, StoredValuesOfEveryFormRead) {
    testing::TemporaryDirectory dir;
    Settings settings(dir / "settings.json");
    EXPECT_EQ(currentAppLanguage(settings), AppLanguage::system);
    // The first entry of the list decides, with or without a region: "fr" before "ja" gives
    // system, not Japanese. The form must be right as a whole, so a bare "en" and a list with a
    // number after "en" also give system.
    const std::pair<nlohmann::json, AppLanguage> rows[] = {
        {nlohmann::json::array({"en-GB", "ja"}), AppLanguage::english},
        {nlohmann::json::array({"ja-JP"}), AppLanguage::japanese},
        {nlohmann::json::array({"ja"}), AppLanguage::japanese},
        {nlohmann::json::array({"fr", "ja"}), AppLanguage::system},
        {nlohmann::json::array(), AppLanguage::system},
        {"en", AppLanguage::system},
        {nlohmann::json::array({"en", 3}), AppLanguage::system},
        {nlohmann::json::array({nullptr}), AppLanguage::system},
        {nlohmann::json::object({{"0", "en"}}), AppLanguage::system},
    };
    for (const auto& [stored, expected] : rows) {
        settings.set(kAppLanguageSettingsKey, stored);
        EXPECT_EQ(currentAppLanguage(settings), expected) << stored.dump();
    }
}

// The launch value is read once from the shared settings: later stores
// change what is stored, not the language of this run.
TEST(AppLanguageTest, StoringWritesTheListOrRemovesTheKeyAndTheLaunchValueStays) {
    testing::TemporaryDirectory dir;
    auto settings = std::make_shared<Settings>(dir / "settings.json");
    settings->set(kAppLanguageSettingsKey, nlohmann::json::array({"ja"}));
    Settings::setShared(settings);
    // This first reading fixes the value, so it has to come before the stores below.
    EXPECT_EQ(appLanguageLaunchValue(), AppLanguage::japanese);

    storeAppLanguage(AppLanguage::english, *settings);
    EXPECT_EQ(settings->value(kAppLanguageSettingsKey), nlohmann::json::array({"en"}));
    EXPECT_EQ(currentAppLanguage(*settings), AppLanguage::english);
    EXPECT_EQ(appLanguageLaunchValue(), AppLanguage::japanese);

    storeAppLanguage(AppLanguage::system, *settings);
    // Following the system is stored as no key at all, the same state as in a new settings file.
    EXPECT_FALSE(settings->value(kAppLanguageSettingsKey));
    EXPECT_EQ(appLanguageLaunchValue(), AppLanguage::japanese);
    // What another reader of the file sees.
    Settings reread(dir / "settings.json");
    EXPECT_FALSE(reread.value(kAppLanguageSettingsKey));
    Settings::setShared(nullptr);
}

// With "follow the system" the locale decides, LANGUAGE's first entry first.
TEST(AppLanguageTest, SystemFollowsTheLanguageListBeforeTheLocale) {
    testing::TemporaryDirectory dir;
    Settings::setShared(std::make_shared<Settings>(dir / "settings.json"));
    ASSERT_EQ(appLanguageLaunchValue(), AppLanguage::system);
    applyLaunchLanguage(Environment{{"LANGUAGE", "en:ja"}, {"LANG", "ja_JP.UTF-8"}});
    EXPECT_EQ(currentInterfaceLanguage(), InterfaceLanguage::english);
    // The lookup key is the Japanese text itself: English needs a translation, while Japanese
    // gives the key back.
    EXPECT_EQ(localized("ログイン"), "Sign In");
    // The list decides here even though LC_ALL names a locale without a language.
    applyLaunchLanguage(Environment{{"LANGUAGE", "ja:en"}, {"LC_ALL", "C.UTF-8"}});
    EXPECT_EQ(currentInterfaceLanguage(), InterfaceLanguage::japanese);
    EXPECT_EQ(localized("ログイン"), "ログイン");
    // The interface language is global to the process, so it is set to Japanese whatever the
    // checks above found.
    setInterfaceLanguage(InterfaceLanguage::japanese);
    Settings::setShared(nullptr);
}

TEST(AppLanguageTest, LocaleTableWithTheLanguageList) {
    const auto ja = InterfaceLanguage::japanese;
    const auto en = InterfaceLanguage::english;
    // An empty LANGUAGE, or one whose first entry is empty as in ":en", leaves the decision to
    // LANG. An unsupported first language gives English at once: with "fr:ja" the "ja" behind it
    // isn't tried.
    const std::pair<Environment, InterfaceLanguage> rows[] = {
        {Environment{{"LANGUAGE", "en:ja"}, {"LANG", "ja_JP.UTF-8"}}, en},
        {Environment{{"LANGUAGE", "ja_JP:en"}, {"LANG", "en_US.UTF-8"}}, ja},
        {Environment{{"LANGUAGE", ""}, {"LANG", "ja_JP.UTF-8"}}, ja},
        {Environment{{"LANGUAGE", ":en"}, {"LANG", "ja_JP.UTF-8"}}, ja},
        {Environment{{"LANGUAGE", "fr:ja"}}, en},
    };
    for (const auto& [env, expected] : rows) {
        SCOPED_TRACE(env.get("LANGUAGE").value_or("(unset)"));
        EXPECT_EQ(interfaceLanguageOfLocale(env), expected);
    }
}

} // namespace
} // namespace tomelet
