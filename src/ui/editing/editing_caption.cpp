/*
 * Builds a word-wrapped label owned by `parent`, with its font scaled to 0.85, so 10 points become
 * 8.5.
 */
#include "ui/editing/editing_caption.h"

#include <QFont>
#include <QLabel>
#include <QPalette>

namespace tomelet {

QLabel* editingCaption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

} // namespace tomelet
