/*
 * Presents plain widgets to assistive technology as buttons that can be selected. The state lives
 * in a dynamic property on the widget: setAccessibleSelected writes it, the factory takes its
 * presence as the sign to build the custom interface, and that interface reads it again for each
 * state query.
 */
#include "ui/reader/reader_selectable_accessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QVariant>
#include <QWidget>

namespace tomelet {

namespace {

constexpr const char* kSelectedProperty = "tomeletAccessibleSelected";

class SelectableAccessible : public QAccessibleWidget {
public:
    explicit SelectableAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Button) {
        addControllingSignal(QStringLiteral("clicked(bool)"));
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.selectable = true;
        s.selected = widget()->property(kSelectedProperty).toBool();
        return s;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        if (name == pressAction()) QMetaObject::invokeMethod(widget(), "click");
    }
};

QAccessibleInterface* selectableFactory(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    // The property is valid once set, even to false, so an unselected row gets this interface too.
    // For other widgets null leaves the choice to Qt's remaining factories.
    if (widget && widget->property(kSelectedProperty).isValid()) return new SelectableAccessible(widget);
    return nullptr;
}

} // namespace

void setAccessibleSelected(QWidget* widget, bool selected) {
    static const bool installed = [] {
        QAccessible::installFactory(selectableFactory);
        return true;
    }();
    (void)installed;
    // An unset property reads as false, so first marking a widget unselected sends no event.
    const bool changed = widget->property(kSelectedProperty).toBool() != selected;
    widget->setProperty(kSelectedProperty, selected);
    if (changed && QAccessible::isActive()) {
        // The event's state names the bits that changed, not their new values, so it is true for
        // deselecting as well.
        QAccessible::State state;
        state.selected = true;
        QAccessibleStateChangeEvent event(widget, state);
        QAccessible::updateAccessibility(&event);
    }
}

bool accessibleSelected(const QWidget* widget) { return widget->property(kSelectedProperty).toBool(); }

} // namespace tomelet
