// The interface texts of the editing sheets as Qt strings: the Japanese text
// is the key, the current language's text is shown.
#pragma once

#include "platform/core/localization.h"

#include <QString>

#include <initializer_list>
#include <string_view>

namespace tomelet {

inline QString editingText(std::string_view japanese) { return QString::fromStdString(localized(japanese)); }
inline QString editingText(std::string_view japaneseKey, std::initializer_list<LocalizedArgument> arguments) {
    return QString::fromStdString(localizedFormat(japaneseKey, arguments));
}

} // namespace tomelet
