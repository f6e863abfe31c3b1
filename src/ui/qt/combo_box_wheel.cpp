#include "ui/qt/combo_box_wheel.h"

#include <QApplication>
#include <QComboBox>
#include <QWheelEvent>

namespace tomelet {

namespace {

class FocusedComboBoxWheel final : public QObject {
public:
    explicit FocusedComboBoxWheel(QObject* parent) : QObject(parent) {
        setObjectName(QStringLiteral("focused-combo-box-wheel"));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto type = event->type();
        if (type != QEvent::Wheel && type != QEvent::Polish) return false;
        auto* combo = qobject_cast<QComboBox*>(watched);
        if (!combo) return false;
        if (type == QEvent::Polish) {
            // The default focus policy lets the wheel itself give the focus.
            if (combo->focusPolicy() == Qt::WheelFocus) combo->setFocusPolicy(Qt::StrongFocus);
            return false;
        }
        if (combo->hasFocus()) return false;
        // Offered to what holds the box (the scrolling form) as if the box
        // were not there: up the parents until one takes it.
        auto* wheel = static_cast<QWheelEvent*>(event);
        for (QWidget* holder = combo->parentWidget(); holder; holder = holder->parentWidget()) {
            const QPointF at = combo->mapTo(holder, wheel->position());
            QWheelEvent passed(at, wheel->globalPosition(), wheel->pixelDelta(), wheel->angleDelta(),
                               wheel->buttons(), wheel->modifiers(), wheel->phase(), wheel->inverted(),
                               wheel->source(), wheel->pointingDevice());
            passed.ignore();
            QApplication::sendEvent(holder, &passed);
            if (passed.isAccepted() || holder->isWindow()) break;
        }
        return true;
    }
};

} // namespace

void installFocusedComboBoxWheel() {
    if (!qApp) return;
    if (qApp->findChild<QObject*>(QStringLiteral("focused-combo-box-wheel"), Qt::FindDirectChildrenOnly)) return;
    qApp->installEventFilter(new FocusedComboBoxWheel(qApp));
}

} // namespace tomelet
