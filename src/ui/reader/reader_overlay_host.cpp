/*
 * Keeps one child widget per slot and positions them by hand in arrange(), without a QLayout.
 * setWidget() swaps a slot's widget, restores the stacking and arranges; a resize or a layout
 * request arranges again. Backdrop, content and annotation layer fill the whole area, while the
 * other slots get a size from their hints and float above.
 */
#include "ui/reader/reader_overlay_host.h"

#include <QEvent>

#include <algorithm>

namespace tomelet {

ReaderOverlayHost::ReaderOverlayHost(QWidget* parent) : QWidget(parent) {}

QPointer<QWidget>& ReaderOverlayHost::ref(Slot slot) {
    switch (slot) {
    case Slot::backdrop: return backdrop_;
    case Slot::content: return content_;
    case Slot::annotationLayer: return annotationLayer_;
    case Slot::bottom: return bottom_;
    case Slot::top: return top_;
    case Slot::trailing: return trailing_;
    case Slot::hint: return hint_;
    }
    return content_;
}

QWidget* ReaderOverlayHost::widget(Slot slot) const { return const_cast<ReaderOverlayHost*>(this)->ref(slot).data(); }

void ReaderOverlayHost::setWidget(Slot slot, QWidget* widget) {
    auto& current = ref(slot);
    // Returns before the cleanup below, which would otherwise delete the very widget being set.
    if (current == widget) return;
    if (current) {
        // Hidden at once, because deleteLater() waits for the event loop and the old widget would
        // stay on screen until then.
        current->hide();
        current->deleteLater();
    }
    current = widget;
    if (widget) {
        widget->setParent(this);
        // Changing a widget's parent hides it, so it has to be shown again.
        widget->show();
    }
    // Stacking, bottom to top, in the order of the slots.
    for (auto s : {Slot::backdrop, Slot::content, Slot::annotationLayer, Slot::bottom, Slot::top, Slot::trailing,
                   Slot::hint}) {
        if (auto* w = ref(s).data()) w->raise();
    }
    arrange();
}

void ReaderOverlayHost::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrange();
}

bool ReaderOverlayHost::event(QEvent* event) {
    // An overlay that changed its size or visibility is placed again.
    if (event->type() == QEvent::LayoutRequest) arrange();
    return QWidget::event(event);
}

void ReaderOverlayHost::arrange() {
    const QRect all = rect();
    for (auto* w : {backdrop_.data(), content_.data(), annotationLayer_.data()}) {
        if (w) w->setGeometry(all);
    }
    auto sized = [&](QWidget* w, int maxWidth) {
        // A widget without a size hint reports -1 by -1; the last expandedTo() raises that to 0 by
        // 0.
        QSize hint = w->sizeHint().expandedTo(w->minimumSizeHint()).expandedTo(QSize(0, 0));
        int width = std::min(hint.width(), std::max(0, maxWidth));
        // Asked for the width after the cap, so text that wraps in a narrow window gets the height
        // it then needs.
        int height = w->hasHeightForWidth() ? w->heightForWidth(width) : hint.height();
        return QSize(width, std::max(0, height));
    };
    const int m = kOverlayMargin;
    int topUsed = 0;
    if (top_) {
        QSize s = sized(top_, all.width() - 2 * m);
        top_->setGeometry((all.width() - s.width()) / 2, m, s.width(), s.height());
        // Only a top overlay that is showing pushes the hint down. With one 40 high, topUsed is 12
        // + 40 = 52 and the hint starts at 64; otherwise it starts at 12.
        if (top_->isVisible() && s.height() > 0) topUsed = m + s.height();
    }
    if (bottom_) {
        QSize s = sized(bottom_, all.width() - 2 * m);
        bottom_->setGeometry((all.width() - s.width()) / 2, all.height() - m - s.height(), s.width(), s.height());
    }
    if (trailing_) {
        QSize s = sized(trailing_, all.width() / 2);
        trailing_->setGeometry(all.width() - m - s.width(), (all.height() - s.height()) / 2, s.width(), s.height());
    }
    if (hint_) {
        // 16 points from each side so the hint never touches the window's edges.
        QSize s = sized(hint_, all.width() - 32);
        hint_->setGeometry((all.width() - s.width()) / 2, topUsed + 12, s.width(), s.height());
    }
}

} // namespace tomelet
