// PageCropSelectionView: one page fitted into the view under a veil, with the
// rectangle the caller holds outlined on it; every drag of at least 2 points
// draws a new rectangle between where it started and the pointer.
#pragma once

#include "model/normalized_rect.h"
#include "platform/core/main_actor.h"
#include "reader/page_crop_geometry.h"
#include "ui/editing/editing_page.h"

#include <QImage>
#include <QPointF>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace tomelet {

class PageCropSelectionView : public QWidget {
public:
    // The largest picture drawn of the page, in pixels.
    static constexpr double kPictureWidth = 1400;
    static constexpr double kPictureHeight = 1900;

    // `actor`: where the rendered picture is handed back (null: the shared one).
    PageCropSelectionView(EditingPdfPage page, NormalizedRect crop, MainActor* actor = nullptr,
                          QWidget* parent = nullptr);
    ~PageCropSelectionView() override;

    const NormalizedRect& crop() const { return crop_; }
    // Drawn as given, unclamped.
    void setCrop(const NormalizedRect& crop);
    // Called with every rectangle a drag writes.
    std::function<void(const NormalizedRect&)> cropChanged;

    ViewRect pageFrame() const;
    // The picture of the media box, once rendered (null before and when the
    // page can't be drawn).
    const QImage& picture() const { return picture_; }

    QSize sizeHint() const override { return {420, 520}; }
    QSize minimumSizeHint() const override { return {200, 420}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void renderPicture();

    EditingPdfPage page_;
    NormalizedRect crop_;
    MainActor& actor_;
    QImage picture_;
    std::optional<QPointF> pressedAt_;
    std::optional<ViewPoint> dragStart_;
    // Cleared when the view goes, so a late picture lands nowhere.
    std::shared_ptr<PageCropSelectionView*> self_;
};

} // namespace tomelet
