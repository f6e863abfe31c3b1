// The interface texts of the editing sheets as Qt strings: the Japanese text
// is the key, the current language's text is shown.
#pragma once

#include "model/book_figure.h"
#include "platform/core/localization.h"

#include <QString>

#include <initializer_list>
#include <string_view>

namespace tomelet {

inline QString editingText(std::string_view japanese) { return QString::fromStdString(localized(japanese)); }
inline QString editingText(std::string_view japaneseKey, std::initializer_list<LocalizedArgument> arguments) {
    return QString::fromStdString(localizedFormat(japaneseKey, arguments));
}

// A figure's label as its badge shows it: "図3" and "表2" in Japanese,
// "Figure 3" and "Table 2" in English; a figure added by hand has the kind
// "図表" and no number. A kind of other text is shown as stored.
inline QString figureBadgeText(const BookFigure& figure) {
    std::string text;
    if (figure.kind == "図") {
        text = localizedFormat("図%@", {figure.number});
    } else if (figure.kind == "表") {
        text = localizedFormat("表%@", {figure.number});
    } else if (figure.kind == "図表") {
        text = localizedFormat("図表%@", {figure.number});
    } else {
        text = figure.kind + figure.number;
    }
    return QString::fromStdString(text).trimmed();
}

} // namespace tomelet
