// Copying for the annotation views: the clipboard is emptied first, then it
// holds one plain text and nothing else.
#pragma once

#include <QString>

namespace tomelet {

void copyPlainText(const QString& text);

} // namespace tomelet
