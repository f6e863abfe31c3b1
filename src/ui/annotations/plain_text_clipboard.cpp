/*
 * Empties the clipboard, then gives it one plain text.
 */
#include "ui/annotations/plain_text_clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace tomelet {

void copyPlainText(const QString& text) {
    auto* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    auto* data = new QMimeData;
    data->setText(text);
    // The clipboard takes ownership of the data, so nothing here deletes it.
    clipboard->setMimeData(data);
}

} // namespace tomelet
