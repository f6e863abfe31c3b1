// Interface texts: the Japanese source text is the key; the chosen language's
// tables (resources/strings/<language>/*.json, one per subsystem) give the
// translation.
#pragma once

#include "platform/core/environment.h"

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace tomelet {

enum class InterfaceLanguage { japanese, english };

// A value inserted at a "%lld" (integer) or "%@" (text) placeholder.
using LocalizedArgument = std::variant<std::int64_t, std::string>;

// The language the texts of this process come out in: the one chosen with
// setInterfaceLanguage, else the one of the locale.
InterfaceLanguage currentInterfaceLanguage();
// The language the locale environment names: the first entry of LANGUAGE,
// else LC_ALL, LC_MESSAGES or LANG, the first one set.
InterfaceLanguage interfaceLanguageOfLocale(const Environment& env);
void setInterfaceLanguage(InterfaceLanguage language);
// The folder holding the language folders (the data folder's strings/).
void setStringTableDirectory(const std::filesystem::path& folder);

// The text for the current language; the key itself when untranslated.
std::string localized(std::string_view japanese);
// Looks up the key with its placeholders, then inserts the values in order
// ("%1$lld"/"%2$@" in a translation insert by position).
std::string localizedFormat(std::string_view japaneseKey, std::initializer_list<LocalizedArgument> arguments);
// A count in words: `japanese` holds one "%lld" for `count`. One Japanese
// text may mean two things in English ("%lldページ" is "page 8" and "8
// pages"), so the lookup key is "<context>::<japanese>", and its translation
// gives the singular and the plural apart: "%lld page|%lld pages".
std::string localizedCount(std::string_view japanese, std::string_view context, std::int64_t count);
// A whole text the lookup gave before, in whichever language it was given
// then, in the current language: a Japanese source text or its English
// translation comes out as `localized` gives it now. Text the tables don't
// hold (a file name, a count already filled in) comes back as it is.
std::string relocalized(std::string_view shown);
// Inserts the values without any lookup.
std::string formatPlaceholders(std::string_view format, std::initializer_list<LocalizedArgument> arguments);

} // namespace tomelet
