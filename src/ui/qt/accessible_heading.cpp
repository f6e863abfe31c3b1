/*
 * Gives marked labels an accessibility interface with the heading role. The mark is a dynamic
 * property on the label, read by a factory registered with QAccessible at the moment Qt needs an
 * interface, so an interface made before the mark has to be discarded.
 */
#include "ui/qt/accessible_heading.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>
#include <QVariant>

namespace tomelet {

namespace {

constexpr const char* kHeadingProperty = "tomeletAccessibleHeading";

class HeadingAccessible final : public QAccessibleWidget {
public:
    explicit HeadingAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Heading) {}

    QString text(QAccessible::Text t) const override {
        // The generic widget interface doesn't know a label's text, so without an explicit name
        // the shown text is spoken.
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            if (auto* label = qobject_cast<QLabel*>(widget())) return label->text();
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* headingFactory(const QString&, QObject* object) {
    auto* label = qobject_cast<QLabel*>(object);
    // Returning null passes the object on to Qt's other factories, so unmarked labels keep their
    // usual interface.
    if (!label || !label->property(kHeadingProperty).toBool()) return nullptr;
    return new HeadingAccessible(label);
}

} // namespace

void setAccessibleHeading(QLabel* label) {
    if (!label) return;
    // The static initialiser runs once, so the factory is registered a single time however many
    // labels are marked.
    static const bool installed = [] {
        QAccessible::installFactory(headingFactory);
        return true;
    }();
    (void)installed;
    label->setProperty(kHeadingProperty, true);
    // An interface made earlier (a name set while a screen reader listens)
    // is dropped, so the next one is a heading.
    if (auto* existing = QAccessible::queryAccessibleInterface(label);
        existing && !dynamic_cast<HeadingAccessible*>(existing))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(existing));
}

bool isAccessibleHeading(const QLabel* label) { return label && label->property(kHeadingProperty).toBool(); }

} // namespace tomelet
