/*
 * Lets buttons and sliders tell a screen reader a value in words. The words are kept in a dynamic
 * property on the widget, and a factory registered with QAccessible returns one of the two
 * interfaces here for widgets that have it. setAccessibleValue() stores the text, drops an
 * interface made before the first value and announces the change. The interfaces read the property
 * each time they are asked, so later values need no new interface.
 */
#include "ui/qt/accessible_value.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QMenu>
#include <QToolButton>
#include <QVariant>

namespace tomelet {

namespace {

// Having this property at all is what selects the interfaces below, so an empty string still
// counts as a value.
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

    // The generic widget interface knows nothing of button states, so checkable, checked and
    // pressed are added here.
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
        // Press comes first in the list and is offered only while the widget is enabled, matching
        // the check in doAction().
        if (widget()->isEnabled()) names.prepend(pressAction());
        return names;
    }

    void doAction(const QString& name) override {
        if (!widget()->isEnabled()) return;
        if (name == pressAction()) {
            // A tool button with a menu opens it in place of a click; showMenu() returns only once
            // the menu is closed.
            if (auto* tool = qobject_cast<QToolButton*>(widget()); tool && tool->menu()) {
                tool->showMenu();
                return;
            }
            // Shows the button pressed and releases it shortly after, so clicked() arrives after
            // this call has returned.
            if (auto* button = qobject_cast<QAbstractButton*>(widget())) button->animateClick();
            return;
        }
        QAccessibleWidget::doAction(name);
    }

private:
    // Static because it runs while the base class is being constructed. The role is settled then,
    // so a menu attached later doesn't change it.
    static QAccessible::Role roleOf(QWidget* widget) {
        auto* tool = qobject_cast<QToolButton*>(widget);
        return tool && tool->menu() ? QAccessible::ButtonMenu : QAccessible::Button;
    }
};

// A slider that tells its value as words ("5 / 8ページ") and offers Qt's
// value interface over its range, so a screen reader can read and set it.
class ValuedSliderAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit ValuedSliderAccessible(QAbstractSlider* slider) : QAccessibleWidget(slider, QAccessible::Slider) {
        addControllingSignal(QStringLiteral("valueChanged(int)"));
    }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return widget()->property(kValueProperty).toString();
        return QAccessibleWidget::text(t);
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        // Qt finds the value interface only through this cast. The static_cast matters because the
        // result is a void pointer, and with two base classes it must point at the right one.
        if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QVariant currentValue() const override { return slider()->value(); }
    void setCurrentValue(const QVariant& value) override {
        // A disabled slider can't be moved this way. setValue() clamps to the range, so 12 on a
        // slider from 1 to 8 becomes 8.
        if (slider()->isEnabled()) slider()->setValue(value.toInt());
    }
    QVariant maximumValue() const override { return slider()->maximum(); }
    QVariant minimumValue() const override { return slider()->minimum(); }
    QVariant minimumStepSize() const override { return slider()->singleStep(); }

private:
    QAbstractSlider* slider() const { return static_cast<QAbstractSlider*>(widget()); }
};

QAccessibleInterface* valuedFactory(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    // Widgets without a value get null, so Qt goes on to its usual interfaces. With a value,
    // anything that isn't a slider is presented as a button.
    if (!widget || !widget->property(kValueProperty).isValid()) return nullptr;
    if (auto* slider = qobject_cast<QAbstractSlider*>(widget)) return new ValuedSliderAccessible(slider);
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
    // Must be read before the property is set, since afterwards it is valid in any case and the
    // older interface would be kept.
    const bool first = !widget->property(kValueProperty).isValid();
    widget->setProperty(kValueProperty, value);
    // An interface made before the value (when the name was set) is
    // dropped, so the next one tells the value.
    if (first)
        if (auto* existing = QAccessible::queryAccessibleInterface(widget);
            existing && !dynamic_cast<ValuedButtonAccessible*>(existing) &&
            !dynamic_cast<ValuedSliderAccessible*>(existing))
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(existing));
    // The event is built only while accessibility is in use, and goes out on each call, even when
    // the text is unchanged.
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(widget, value);
        QAccessible::updateAccessibility(&event);
    }
}

// Gives an empty string both for a null widget and for one that never got a value.
QString accessibleValue(const QWidget* widget) {
    return widget ? widget->property(kValueProperty).toString() : QString();
}

} // namespace tomelet
