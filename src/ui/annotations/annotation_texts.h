// The interface texts of the annotation views as Qt strings.
#pragma once

#include "platform/core/localization.h"
#include "reader/reader_shortcut.h"

#include <QString>

#include <initializer_list>
#include <string>
#include <string_view>

namespace tomelet {

inline QString annotationText(std::string_view japanese) { return QString::fromStdString(localized(japanese)); }
inline QString annotationText(std::string_view japaneseKey, std::initializer_list<LocalizedArgument> arguments) {
    return QString::fromStdString(localizedFormat(japaneseKey, arguments));
}

// The display keys of the bookmark command, quoted in help texts: the
// window's shortcut table is the one place that binds them.
inline std::string bookmarkDisplayKeys() { return ReaderShortcut::withId("bookmark").displayKeys(); }

} // namespace tomelet
