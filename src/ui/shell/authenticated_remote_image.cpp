#include "ui/shell/authenticated_remote_image.h"

#include <QBuffer>
#include <QImageReader>
#include <QResizeEvent>
#include <QStackedLayout>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tomelet {

namespace {

// The smallest size of an image of `natural` pixels, its proportions kept,
// that still covers `target`; `natural` itself when that is no larger, or
// when either size is empty.
QSize coveringSize(QSize natural, QSize target) {
    if (natural.isEmpty() || target.isEmpty()) return natural;
    // Whole pixels, the other side rounded up so the cover never falls short.
    const auto ceilDiv = [](std::int64_t a, std::int64_t b) { return static_cast<int>((a + b - 1) / b); };
    const std::int64_t nw = natural.width(), nh = natural.height(), tw = target.width(), th = target.height();
    // A target wider than the image's proportions: its width decides.
    if (tw * nh >= th * nw) return tw >= nw ? natural : QSize(target.width(), ceilDiv(nh * tw, nw));
    return th >= nh ? natural : QSize(ceilDiv(nw * th, nh), target.height());
}

// `bytes` decoded at the size that covers `target`, their own size in
// `natural`; a null image when they don't decode.
QImage decodeCovering(const std::string& bytes, QSize target, QSize& natural) {
    QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    natural = reader.size();
    const QSize size = coveringSize(natural, target);
    if (size.isValid() && size != natural) reader.setScaledSize(size);
    return reader.read();
}

} // namespace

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

QSize AuthenticatedRemoteImage::coveredPixelSize() const {
    const double ratio = devicePixelRatioF();
    return {int(std::ceil(width() * ratio)), int(std::ceil(height() * ratio))};
}

void AuthenticatedRemoteImage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Laid out only after the image came, grown past what it was decoded
    // for, or shrunk to half of it: decoded again, so it stays sharp and
    // holds no more pixels than it shows.
    if (!shown_ || !loader_.data()) return;
    const QSize wanted = coveredPixelSize();
    if (wanted.isEmpty() || wanted == decodedFor_) return;
    const bool reduced = shownPixelSize_ != naturalPixelSize_;
    const bool tooSmall = reduced && (wanted.width() > decodedFor_.width() || wanted.height() > decodedFor_.height());
    const bool tooLarge = coveringSize(shownPixelSize_, wanted).width() * 2 <= shownPixelSize_.width();
    if (tooSmall || tooLarge) refresh();
}

// Bytes that don't decode here show the placeholder, like bytes that never came.
void AuthenticatedRemoteImage::refresh() {
    if (shown_) {
        stack_->removeWidget(shown_);
        shown_->deleteLater();
        shown_ = nullptr;
    }
    decodedFor_ = {};
    shownPixelSize_ = {};
    naturalPixelSize_ = {};
    const auto& data = loader_.data();
    QImage image;
    if (data) {
        decodedFor_ = coveredPixelSize();
        image = decodeCovering(*data, decodedFor_, naturalPixelSize_);
    }
    if (!image.isNull()) {
        shownPixelSize_ = image.size();
        shown_ = content_(QPixmap::fromImage(std::move(image)));
        stack_->addWidget(shown_);
        stack_->setCurrentWidget(shown_);
    } else {
        decodedFor_ = {};
        stack_->setCurrentWidget(placeholder_);
    }
    changed.emit();
}

} // namespace tomelet
