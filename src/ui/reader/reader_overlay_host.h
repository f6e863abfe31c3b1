// The reader's reading area: the backdrop and the main content filling it,
// the annotation layer over all of it, and floating overlays at the bottom,
// the top and the trailing edge, each at its own size so the rest of the
// page still takes clicks. The top hint sits below the top overlay's place.
#pragma once

#include <QPointer>
#include <QWidget>

namespace tomelet {

class ReaderOverlayHost : public QWidget {
public:
    enum class Slot { backdrop, content, annotationLayer, bottom, top, trailing, hint };

    explicit ReaderOverlayHost(QWidget* parent = nullptr);

    // Puts `widget` (owned from now on) in the slot, deleting what was there;
    // null empties the slot.
    void setWidget(Slot slot, QWidget* widget);
    QWidget* widget(Slot slot) const;

    // Space kept between a floating overlay and the edge it sits at.
    static constexpr int kOverlayMargin = 12;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    QPointer<QWidget>& ref(Slot slot);
    void arrange();

    QPointer<QWidget> backdrop_, content_, annotationLayer_, bottom_, top_, trailing_, hint_;
};

} // namespace tomelet
