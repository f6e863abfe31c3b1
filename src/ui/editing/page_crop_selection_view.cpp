/*
 * Shows a rendered page picture and turns left-button drags on it into a normalized crop
 * rectangle. The constructor starts the rendering in the background; the picture comes back
 * through the actor and triggers a repaint. A press only records a point, moves past a small
 * threshold rewrite the crop and report it, and the release ends the gesture. Painting and
 * dragging both map through pageFrame(), so the outline stays under the pointer at whatever size
 * the widget has.
 */
#include "ui/editing/page_crop_selection_view.h"

#include "platform/core/worker_pool.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace tomelet {
namespace {

// The drag must move this far (in points) before it draws.
constexpr double kMinimumDragDistance = 2;

QColor accentColor(const QWidget& widget) { return widget.palette().color(QPalette::Highlight); }

} // namespace

PageCropSelectionView::PageCropSelectionView(EditingPdfPage page, NormalizedRect crop, MainActor* actor,
                                             QWidget* parent)
    : QWidget(parent), page_(std::move(page)), crop_(crop), actor_(actor ? *actor : MainActor::shared()),
      self_(std::make_shared<PageCropSelectionView*>(this)) {
    setObjectName("page-crop-selection");
    setMouseTracking(false);
    renderPicture();
}

// Empties the slot that pending render jobs share; they hold a copy of the shared pointer, so the
// slot itself outlives the view.
PageCropSelectionView::~PageCropSelectionView() { *self_ = nullptr; }

// Doesn't call cropChanged, so a caller can write a value back from that callback without a loop.
void PageCropSelectionView::setCrop(const NormalizedRect& crop) {
    crop_ = crop;
    update();
}

ViewRect PageCropSelectionView::pageFrame() const {
    auto [width, height] = page_.displayedMediaSize();
    return pageCropFrame(this->width(), this->height(), width, height);
}

// Rendered once per view, off the main thread, and kept for every redraw
// (drags redraw often; the page doesn't change).
void PageCropSelectionView::renderPicture() {
    auto [width, height] = page_.displayedMediaSize();
    // The negated comparisons also turn away NaN sizes, which `width <= 0` would let through.
    if (!(width > 0) || !(height > 0) || !page_.document) return;
    // Fits the page into the picture limits by width alone: a 500 x 1000 page gets min(1400, 950)
    // = 950 pixels, which makes it 1900 high.
    double pixelWidth = std::min(kPictureWidth, kPictureHeight * width / height);
    // The job captures copies and the shared slot instead of `this`, because the view may be gone
    // before rendering ends. The actor is held by reference and must outlive the job.
    spawnDetached([document = page_.document, index = page_.index, pixelWidth, self = self_, &actor = actor_] {
        auto bitmap = document->renderMediaBox(index, pixelWidth, static_cast<std::int64_t>(kPictureWidth * kPictureHeight));
        // On failure picture_ stays null, and paintEvent() draws the veil and the selection
        // without a page.
        if (!bitmap) return;
        QImage image = imageFromBitmap(*bitmap);
        actor.post([self, image = std::move(image)] {
            if (PageCropSelectionView* view = *self) {
                view->picture_ = image;
                view->update();
            }
        });
    });
}

void PageCropSelectionView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath outline;
    outline.addRoundedRect(QRectF(rect()), 10, 10);
    QColor backing = palette().color(QPalette::WindowText);
    backing.setAlphaF(0.08);
    painter.fillPath(outline, backing);
    painter.setClipPath(outline);

    const ViewRect frame = pageFrame();
    const QRectF frameRect(frame.x, frame.y, frame.width, frame.height);
    if (!picture_.isNull() && frame.width > 0) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(frameRect, picture_);
    }
    painter.fillRect(frameRect, QColor(0, 0, 0, static_cast<int>(std::lround(255 * 0.18))));

    const ViewRect selection = cropDisplayRect(crop_, frame);
    const QRectF selectionRect(selection.x, selection.y, selection.width, selection.height);
    painter.fillRect(selectionRect, QColor(255, 255, 255, static_cast<int>(std::lround(255 * 0.08))));
    painter.setPen(QPen(accentColor(*this), 3));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(selectionRect);
}

void PageCropSelectionView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    pressedAt_ = event->position();
    dragStart_.reset();
}

void PageCropSelectionView::mouseMoveEvent(QMouseEvent* event) {
    if (!pressedAt_) return;
    const QPointF now = event->position();
    if (!dragStart_) {
        // Measured from the press: after a press at (100, 100), (101, 101) is about 1.4 away and
        // ignored, while (102, 100) starts the drag. A plain click therefore leaves the crop
        // alone.
        if (std::hypot(now.x() - pressedAt_->x(), now.y() - pressedAt_->y()) < kMinimumDragDistance) return;
        // The anchor is the press point, not the present one, so the distance spent on the
        // threshold is still inside the rectangle.
        dragStart_ = clampToFrame({pressedAt_->x(), pressedAt_->y()}, pageFrame());
    }
    const ViewRect frame = pageFrame();
    crop_ = cropRectFromDrag(*dragStart_, clampToFrame({now.x(), now.y()}, frame), frame);
    update();
    if (cropChanged) cropChanged(crop_);
}

void PageCropSelectionView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // Takes the release position as the last corner; this must run before the resets below, which
    // would make the move handler return early.
    if (pressedAt_ && dragStart_) mouseMoveEvent(event);
    pressedAt_.reset();
    dragStart_.reset();
}

} // namespace tomelet
