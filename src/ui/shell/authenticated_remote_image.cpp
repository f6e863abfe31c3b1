#include "ui/shell/authenticated_remote_image.h"

#include <QStackedLayout>

namespace tomelet {

AuthenticatedRemoteImage::AuthenticatedRemoteImage(std::string path, std::string cacheKey, ContentBuilder content,
                                                   PlaceholderBuilder placeholder, QWidget* parent,
                                                   AuthenticatedImageLoader::Dependencies dependencies)
    : QWidget(parent), path_(std::move(path)), cacheKey_(std::move(cacheKey)), content_(std::move(content)),
      loader_(std::move(dependencies)), stack_(new QStackedLayout(this)), placeholder_(placeholder()) {
    stack_->setContentsMargins(0, 0, 0, 0);
    stack_->addWidget(placeholder_);
    loaderChanged_ = loader_.changed.connect([this] { refresh(); });
}

void AuthenticatedRemoteImage::setSource(std::string path, std::string cacheKey) {
    if (cacheKey == cacheKey_ && path == path_) return;
    path_ = std::move(path);
    cacheKey_ = std::move(cacheKey);
    if (isVisible()) {
        loader_.load(path_, cacheKey_);
        changed.emit();
    }
}

bool AuthenticatedRemoteImage::showsImage() const { return shown_ && stack_->currentWidget() == shown_; }

void AuthenticatedRemoteImage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    loader_.load(path_, cacheKey_);
    changed.emit();
}

void AuthenticatedRemoteImage::hideEvent(QHideEvent* event) {
    loader_.cancel();
    changed.emit();
    QWidget::hideEvent(event);
}

// Bytes that don't decode here show the placeholder, like bytes that never came.
void AuthenticatedRemoteImage::refresh() {
    if (shown_) {
        stack_->removeWidget(shown_);
        shown_->deleteLater();
        shown_ = nullptr;
    }
    QPixmap pixmap;
    const auto& data = loader_.data();
    if (data && pixmap.loadFromData(reinterpret_cast<const uchar*>(data->data()), static_cast<uint>(data->size()))) {
        shown_ = content_(pixmap);
        stack_->addWidget(shown_);
        stack_->setCurrentWidget(shown_);
    } else {
        stack_->setCurrentWidget(placeholder_);
    }
    changed.emit();
}

} // namespace tomelet
