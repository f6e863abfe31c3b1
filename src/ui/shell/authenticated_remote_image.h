// AuthenticatedRemoteImage: shows an image the backend serves only to the
// signed-in user (a series cover) through a caller's content builder, and
// the caller's placeholder while it loads or when it can't be had.
//
// The image is decoded at the size it is shown: no larger than it takes to
// cover the view's own size in device pixels (a cover is a page image of
// some 1,500 × 2,200 pixels, 13 MB decoded, shown on a card a tenth as
// wide). It is decoded again from its bytes when the view grows past that.
#pragma once

#include "backend/authenticated_image_loader.h"
#include "platform/core/signal.h"

#include <QPixmap>
#include <QWidget>

#include <functional>
#include <string>

class QStackedLayout;

namespace tomelet {

class AuthenticatedRemoteImage final : public QWidget {
public:
    using ContentBuilder = std::function<QWidget*(const QPixmap&)>;
    using PlaceholderBuilder = std::function<QWidget*()>;

    AuthenticatedRemoteImage(std::string path, std::string cacheKey, ContentBuilder content,
                             PlaceholderBuilder placeholder, QWidget* parent = nullptr,
                             AuthenticatedImageLoader::Dependencies dependencies = {nullptr, nullptr, {}});

    // Shows the placeholder and loads the image of the new key (at once when on screen).
    void setSource(std::string path, std::string cacheKey);
    // Whether the content (not the placeholder) is shown.
    bool showsImage() const;
    bool isLoading() const { return loader_.isLoading(); }
    // Emitted on the main thread when a load starts or ends (with or without
    // an image) and when a load is cancelled.
    Signal<> changed;

    // The pixel size of the image the content shows; empty without one.
    QSize shownPixelSize() const { return shownPixelSize_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    // The pixel size that covers the view now: its size in device pixels.
    QSize coveredPixelSize() const;

    std::string path_;
    std::string cacheKey_;
    ContentBuilder content_;
    AuthenticatedImageLoader loader_;
    QStackedLayout* stack_;
    QWidget* placeholder_;
    QWidget* shown_ = nullptr;
    // What the shown image was decoded for, at, and its own size (all
    // empty without one).
    QSize decodedFor_;
    QSize shownPixelSize_;
    QSize naturalPixelSize_;
    Connection loaderChanged_;
};

} // namespace tomelet
