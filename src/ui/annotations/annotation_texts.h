// The interface texts of the annotation views as Qt strings.
#pragma once

#include "platform/core/localization.h"

#include <QString>

#include <initializer_list>
#include <string_view>

namespace tomelet {

inline QString annotationText(std::string_view japanese) { return QString::fromStdString(localized(japanese)); }
inline QString annotationText(std::string_view japaneseKey, std::initializer_list<LocalizedArgument> arguments) {
    return QString::fromStdString(localizedFormat(japaneseKey, arguments));
}

// The display keys of the bookmark command, quoted in help texts.
inline constexpr std::string_view kBookmarkDisplayKeys = "Ctrl+D";

} // namespace tomelet
