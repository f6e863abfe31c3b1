/*
 * Keeps the callback in a dynamic property of a widget and finds it again by walking up the parent
 * chain, so the nearest one set wins.
 */
#include "ui/reader/reader_open_action.h"

#include <QVariant>
#include <QWidget>

Q_DECLARE_METATYPE(tomelet::ReaderOpenAction)

namespace tomelet {
namespace {

constexpr const char* actionProperty = "tomeletReaderOpenAction";

} // namespace

void setReaderOpenAction(QWidget* widget, ReaderOpenAction action) {
    if (!widget) return;
    if (!action.action) {
        // An invalid variant removes a dynamic property, so readerOpenAction() can't convert it
        // and walks on to the parent.
        widget->setProperty(actionProperty, QVariant());
        return;
    }
    widget->setProperty(actionProperty, QVariant::fromValue(std::move(action)));
}

ReaderOpenAction readerOpenAction(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        QVariant value = w->property(actionProperty);
        if (value.canConvert<ReaderOpenAction>()) return value.value<ReaderOpenAction>();
    }
    return {};
}

} // namespace tomelet
