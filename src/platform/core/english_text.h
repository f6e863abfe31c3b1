// Texts that are English whatever the interface language: the command line's
// own messages, its failure lines above all, so that a script reads one
// language in every locale. The window keeps the interface language.
#pragma once

#include "platform/core/error.h"
#include "platform/core/localization.h"

#include <initializer_list>
#include <string>
#include <string_view>

namespace tomelet {

// The English table's text for a Japanese source text, the key itself when
// untranslated; the same with placeholders inserted.
std::string englishText(std::string_view japanese);
std::string englishFormat(std::string_view japaneseKey, std::initializer_list<LocalizedArgument> arguments);

// The error in English: the platform's kinds by their codes (a file error
// naming its path, which its description leaves out), every other error by
// the English table's text for its description, else the description.
std::string englishDescription(const Error& error);

} // namespace tomelet
