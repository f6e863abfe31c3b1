/*
 * Shows one figure's picture, loading it on a worker so that the interface isn't held up by
 * downloads or page rendering. setFigure() starts a load when the key changes; the worker tries
 * the stored image, then a cut from the page, and posts its result through the main actor to
 * show(). Two shared objects tie the worker to the widget: a generation number that marks
 * superseded loads, and a pointer that the destructor clears. Widget state is touched only on the
 * actor's side, never by the worker itself.
 */
#include "ui/editing/figure_thumbnail.h"

#include "backend/api_client.h"
#include "figures/detect/figure_image_cropping.h"
#include "library/tomelet_content_repository.h"
#include "offline/figure_image_cache.h"
#include "platform/core/worker_pool.h"
#include "reader/page_crop_geometry.h"
#include "ui/qt/reader_icon.h"

#include <QLabel>
#include <QProgressBar>
#include <QResizeEvent>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <cmath>

namespace tomelet {
namespace {

// Keeps the full-size image and scales from it on each resize. Scaling the previous pixmap instead
// would lose detail every time the card shrank and grew.
class ScaledPicture : public QLabel {
public:
    using QLabel::QLabel;
    void setImage(const QImage& image) {
        image_ = image;
        rescale();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        rescale();
    }

private:
    void rescale() {
        if (image_.isNull()) {
            setPixmap({});
            return;
        }
        // The whole picture fits inside the label: a 1200 × 600 image in a 300 × 300 label is
        // drawn at 300 × 150.
        setPixmap(QPixmap::fromImage(image_.scaled(size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    }
    QImage image_;
};

} // namespace

FigureThumbnail::FigureThumbnail(FigureThumbnailServices services, QWidget* parent)
    : QWidget(parent), services_(services), actor_(services.actor ? *services.actor : MainActor::shared()),
      generation_(std::make_shared<std::atomic<std::uint64_t>>(0)), self_(std::make_shared<FigureThumbnail*>(this)) {
    setObjectName("figure-thumbnail");
    stack_ = new QStackedLayout(this);
    auto* picture = new ScaledPicture(this);
    picture->setAlignment(Qt::AlignCenter);
    picture->setObjectName("figure-thumbnail-ready");
    picture_ = picture;
    busy_ = new QProgressBar(this);
    // A range of 0 to 0 makes Qt draw a busy indicator without a percentage.
    busy_->setRange(0, 0);
    busy_->setTextVisible(false);
    busy_->setMaximumWidth(120);
    auto* busyHolder = new QWidget(this);
    auto* busyLayout = new QVBoxLayout(busyHolder);
    busyLayout->addStretch();
    busyLayout->addWidget(busy_, 0, Qt::AlignCenter);
    busyLayout->addStretch();
    symbol_ = new QLabel(this);
    symbol_->setAlignment(Qt::AlignCenter);
    QIcon icon = readerIcon("photo.badge.exclamationmark");
    if (icon.isNull()) icon = readerIcon("exclamationmark.triangle");
    symbol_->setPixmap(icon.pixmap(40, 40, QIcon::Disabled));
    // The order of these three calls sets the indices 0, 1 and 2 that refresh() selects, so both
    // places must change together.
    stack_->addWidget(picture_);
    stack_->addWidget(busyHolder);
    stack_->addWidget(symbol_);
    refresh();
}

// Clearing the shared pointer makes results still queued on the actor skip this widget. Raising
// the generation also lets a running worker stop before it renders the page.
FigureThumbnail::~FigureThumbnail() {
    *self_ = nullptr;
    ++*generation_;
}

// Derived from the image and the page rather than stored, so refresh() has to run after either of
// them changes.
FigureThumbnail::State FigureThumbnail::state() const {
    if (!image_.isNull()) return State::image;
    return page_ ? State::loading : State::unavailable;
}

void FigureThumbnail::refresh() {
    switch (state()) {
    case State::image: stack_->setCurrentIndex(0); break;
    case State::loading: stack_->setCurrentIndex(1); break;
    case State::unavailable: stack_->setCurrentIndex(2); break;
    }
    // The ready identifier exists only while a picture shows.
    picture_->setObjectName(state() == State::image ? "figure-thumbnail-ready" : "");
}

void FigureThumbnail::setFigure(const BookFigure& figure, std::optional<EditingPdfPage> page) {
    figure_ = figure;
    page_ = std::move(page);
    std::string key = figureThumbnailLoadKey(figure.crop, figure.isCropReviewedByCodex, figure.imageSha256);
    // With an unchanged key the picture or running load is kept, and only the visible layer is
    // chosen again. `hasKey_` makes the first call load whatever its key is.
    if (hasKey_ && key == key_) {
        refresh();
        return;
    }
    key_ = std::move(key);
    hasKey_ = true;
    load();
}

void FigureThumbnail::load() {
    // Taking a new number makes earlier loads stale. If load 1 is still running when load 2
    // starts, its result arrives with 1 while the current number is 2, and show() drops it.
    const std::uint64_t generation = ++*generation_;
    // Cleared before the work starts, so the previous figure's picture isn't shown for the new
    // one.
    image_ = QImage();
    static_cast<ScaledPicture*>(picture_)->setImage(image_);
    refresh();

    std::optional<std::string> bookId = figure_.imageBookId;
    std::optional<std::string> sha = figure_.imageSha256;
    APIClient* api = services_.api;
    FigureImageCache* cache = services_.cache;
    // The shared repository only when there is a stored image to look up.
    if (bookId && sha && (!api || !cache)) {
        auto& repository = TomeletContentRepository::shared();
        if (!api) api = &repository.api();
        if (!cache) cache = &repository.stores().figureCache;
    }
    // The figure's values are copied into the job, since the members may change or the widget may
    // be gone while it runs. The actor is held by reference and must outlive the job.
    spawnDetached([api, cache, bookId, sha, figureId = figure_.id, page = page_, crop = figure_.crop,
                   preserve = figure_.isCropReviewedByCodex, generation, current = generation_, self = self_,
                   &actor = actor_] {
        auto stale = [&] { return current->load() != generation; };
        auto deliver = [&](QImage image, bool rendered) {
            actor.post([self, image = std::move(image), generation, rendered] {
                // The pointer is checked inside the posted call, because the widget can be
                // destroyed between posting and running.
                if (FigureThumbnail* view = *self) {
                    // Counted before show() checks the generation, so a render whose picture is
                    // dropped as stale is included, as is one that gave no bitmap.
                    if (rendered) ++view->pageRenders_;
                    view->show(image, generation);
                }
            });
        };
        if (bookId && sha) {
            try {
                auto file = cache->imageData(*bookId, figureId, *sha,
                                             [&] { return api->downloadFigureImage(*bookId, figureId); });
                QImage stored(QString::fromStdString(file.string()));
                // A stored file that Qt can't decode also falls through to the page.
                if (!stored.isNull()) {
                    deliver(std::move(stored), false);
                    return;
                }
            } catch (...) {
                // Falls back to the page below.
            }
        }
        // Checked after the stored image attempt, which may have taken long enough for another
        // figure to be set; rendering is then skipped.
        if (!page || stale()) return;
        auto [width, height] = page->displayedMediaSize();
        // Written as negated comparisons so that NaN stops here as well as zero.
        if (!(width > 0) || !(height > 0)) return;
        // A stored crop that isn't a number cuts nothing (and never reaches
        // the pixel arithmetic).
        if (!std::isfinite(crop.x) || !std::isfinite(crop.y) || !std::isfinite(crop.width) ||
            !std::isfinite(crop.height)) {
            deliver(QImage(), false);
            return;
        }
        // 1200 wide whatever the page's height: the cap only stops absurd strips.
        auto bitmap = page->document->renderMediaBox(page->index, kRenderWidth,
                                                     static_cast<std::int64_t>(kRenderWidth * kRenderWidth * 50));
        if (!bitmap) {
            deliver(QImage(), true);
            return;
        }
        // A figure whose crop is marked as reviewed keeps its boundary, so the third argument is
        // false for it.
        auto cut = cropPageImage(*bitmap, false, !preserve, crop);
        deliver(cut ? imageFromBitmap(cut->image) : QImage(), true);
    });
}

void FigureThumbnail::show(QImage image, std::uint64_t generation) {
    // The last check, made on the actor's side, covers loads superseded after the worker's own
    // check.
    if (generation != generation_->load()) return;
    image_ = std::move(image);
    static_cast<ScaledPicture*>(picture_)->setImage(image_);
    refresh();
}

} // namespace tomelet
