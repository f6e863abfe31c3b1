#include "ui/qt/accessible_value.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QMenu>
#include <QToolButton>
#include <QVariant>

namespace tomelet {

namespace {

constexpr const char* kValueProperty = "tomeletAccessibleValue";

// A button that also tells its value.
class ValuedButtonAccessible final : public QAccessibleWidget {
public:
    explicit ValuedButtonAccessible(QWidget* widget)
        : QAccessibleWidget(widget, roleOf(widget)) {
        addControllingSignal(QStringLiteral("clicked(bool)"));
    }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return widget()->property(kValueProperty).toString();
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            if (auto* button = qobject_cast<QAbstractButton*>(widget())) return button->text();
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override {
        auto s = QAccessibleWidget::state();
        if (auto* button = qobject_cast<QAbstractButton*>(widget())) {
            if (button->isCheckable()) s.checkable = true;
            if (button->isChecked()) s.checked = true;
            if (button->isDown()) s.pressed = true;
        }
        return s;
    }

    QStringList actionNames() const override {
        auto names = QAccessibleWidget::actionNames();
        if (widget()->isEnabled()) names.prepend(pressAction());
        return names;
    }

    void doAction(const QString& name) override {
        if (!widget()->isEnabled()) return;
        if (name == pressAction()) {
            if (auto* tool = qobject_cast<QToolButton*>(widget()); tool && tool->menu()) {
                tool->showMenu();
                return;
            }
            if (auto* button = qobject_cast<QAbstractButton*>(widget())) button->animateClick();
            return;
        }
        QAccessibleWidget::doAction(name);
    }

private:
    static QAccessible::Role roleOf(QWidget* widget) {
        auto* tool = qobject_cast<QToolButton*>(widget);
        return tool && tool->menu() ? QAccessible::ButtonMenu : QAccessible::Button;
    }
};

QAccessibleInterface* valuedFactory(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget || !widget->property(kValueProperty).isValid()) return nullptr;
    return new ValuedButtonAccessible(widget);
}

} // namespace

void setAccessibleValue(QWidget* widget, const QString& value) {
    if (!widget) return;
    static const bool installed = [] {
        QAccessible::installFactory(valuedFactory);
        return true;
    }();
    (void)installed;
    const bool first = !widget->property(kValueProperty).isValid();
    widget->setProperty(kValueProperty, value);
    // An interface made before the value (when the name was set) is
    // dropped, so the next one tells the value.
    if (first)
        if (auto* existing = QAccessible::queryAccessibleInterface(widget);
            existing && !dynamic_cast<ValuedButtonAccessible*>(existing))
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(existing));
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(widget, value);
        QAccessible::updateAccessibility(&event);
    }
}

QString accessibleValue(const QWidget* widget) {
    return widget ? widget->property(kValueProperty).toString() : QString();
}

} // namespace tomelet
