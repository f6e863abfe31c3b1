/*
 * Shows a PDF document in a scrolling widget, painting it from tiles that worker threads draw, and
 * turns mouse, wheel, key, menu and print requests into actions on it. paintEvent works out which
 * tiles the viewport needs, draws those in the cache and requests the rest; a finished tile is
 * posted back to the application thread, stored by tileFinished and shown by another paint. The
 * cache and the pending and failed sets are used on the application thread alone, while jobs work
 * with what they captured: the shared gate and counters, the document copies and a cancel flag.
 * The mouse handlers share the press position, click count and selection anchor, so a press has to
 * come before the moves and release that read them. Printing opens its own copy of the document
 * and uses no tiles.
 */
#include "ui/reader/reader_pdf_view.h"

#include "platform/core/localization.h"
#include "ui/qt/application_thread.h"
#include "ui/reader/reader_pdf_view_accessible.h"
#include "ui/reader/reader_theme_widgets.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QScrollBar>
#include <QTextEdit>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>

namespace tomelet {

namespace {

QImage toImage(const pdf::Bitmap& bitmap) {
    if (bitmap.format == pdf::BitmapFormat::gray8) {
        // This QImage only wraps the bitmap's pixels. The copy returned below owns its own, so it
        // stays valid once the bitmap is gone.
        QImage image(bitmap.pixels.data(), bitmap.width, bitmap.height, static_cast<qsizetype>(bitmap.bytesPerRow),
                     QImage::Format_Grayscale8);
        return image.copy();
    }
    QImage image(bitmap.pixels.data(), bitmap.width, bitmap.height, static_cast<qsizetype>(bitmap.bytesPerRow),
                 QImage::Format_RGBA8888);
    return image.copy();
}

QRectF toQt(const PdfRect& r) { return {r.x, r.y, r.width, r.height}; }

QColor toQt(const PdfPageView::Color& c) { return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha)); }
QColor toQt(const ReaderRGB& c) { return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue)); }

// The largest render scale (pixels per point) that keeps a page of `size`
// points within `maximumPixels`.
double cappedScale(double scale, PdfSize size, std::int64_t maximumPixels) {
    // A page without a positive area has nothing to cap and would otherwise divide by zero. For
    // 500 × 500 points and a limit of 1,000,000 pixels the cap is sqrt(4) × 0.999 = 1.998, which
    // gives 999 × 999 pixels; the 0.999 leaves room for rounding.
    double area = size.width * size.height;
    if (!(area > 0)) return scale;
    double limit = std::sqrt(double(maximumPixels) / area) * 0.999;
    return std::min(scale, limit);
}

// Other bits, such as the keypad one that can accompany arrow keys, are dropped, so such a key
// yields the same modifiers as a plain one.
ReaderModifiers modifiersOf(Qt::KeyboardModifiers m) {
    ReaderModifiers result = 0;
    if (m & Qt::ShiftModifier) result |= readerModifierShift;
    if (m & Qt::ControlModifier) result |= readerModifierControl;
    if (m & Qt::AltModifier) result |= readerModifierOption;
    if (m & Qt::MetaModifier) result |= readerModifierCommand;
    return result;
}

// A text field or editable text view has the focus: arrow keys are its own.
bool isTextInput(const QWidget* w) {
    if (!w) return false;
    if (qobject_cast<const QLineEdit*>(w)) return true;
    // A read-only text view does not count as input, so arrow keys stay available for the reader
    // there. A QLineEdit counts even when it is read-only.
    if (auto* t = qobject_cast<const QTextEdit*>(w)) return !t->isReadOnly();
    if (auto* t = qobject_cast<const QPlainTextEdit*>(w)) return !t->isReadOnly();
    return false;
}

PdfPoint toPoint(QPointF p) { return {p.x(), p.y()}; }

} // namespace

// What the view and its tile jobs share: the gate tests hold the workers
// at, and the counts of what the workers drew.
struct ReaderPdfView::RenderShared {
    // Guards held. The two counters are atomic instead, so the view can read them without taking
    // the lock while workers draw.
    std::mutex mutex;
    std::condition_variable released;
    bool held = false;
    std::atomic<std::size_t> rendered{0};
    std::atomic<std::int64_t> largest{0};

    void waitUntilReleased() {
        std::unique_lock lock(mutex);
        released.wait(lock, [&] { return !held; });
    }
    void hold(bool on) {
        {
            // The flag changes under the mutex so that a worker between testing it and going to
            // sleep can't miss the change.
            std::lock_guard lock(mutex);
            held = on;
        }
        released.notify_all();
    }
};

// The drawing threads' own copies of the book's PDF, opened from its source
// when a thread first needs one: as many as there are threads, each used by
// one thread at a time, so tiles render side by side instead of waiting for
// the one shared document. Without a source, or when a copy can't be
// opened (never tried again), tiles come from the shared document.
struct ReaderPdfView::TileDocuments {
    TileDocuments(std::optional<ReaderPDFTextSource> source, std::size_t limit)
        : source(std::move(source)), limit(limit) {}

    const std::optional<ReaderPDFTextSource> source;
    const std::size_t limit;
    // Guards idle, opened and failed. The source and the limit are const and are read without it.
    std::mutex mutex;
    // Copies no thread is using. One in use is held by the job that took it until giveBack returns
    // it here.
    std::vector<std::shared_ptr<pdf::Document>> idle;
    // Counts copies being opened, in use and idle alike, so it is what the limit is checked
    // against.
    std::size_t opened = 0;
    bool failed = false;

    bool sameSource(const std::optional<ReaderPDFTextSource>& other) const {
        // Two absent sources count as the same, so a document without one keeps its TileDocuments
        // from tile to tile.
        if (source.has_value() != other.has_value()) return false;
        return !source || (source->bytes() == other->bytes() && source->path() == other->path());
    }
    // Hands out an idle copy if there is one, or else opens a new one within the limit. A null
    // result is normal and tells the job to draw from the shared document.
    std::shared_ptr<pdf::Document> take() {
        {
            std::lock_guard lock(mutex);
            if (!idle.empty()) {
                auto copy = std::move(idle.back());
                idle.pop_back();
                return copy;
            }
            if (!source || failed || opened >= limit) return nullptr;
            // The place is reserved before the lock is let go, because opening happens outside it
            // and may be slow. With a limit of 2 and three threads arriving at once, two open
            // copies and the third gets null instead of waiting.
            ++opened;
        }
        try {
            if (source->isFile()) return pdf::Document::open(source->path());
            if (auto bytes = source->bytes()) return pdf::Document::openBytes(*bytes);
        } catch (const std::exception&) {
        }
        // Reached when opening threw or the source has neither a file nor bytes. The reserved
        // place is returned, and failed stops further opening, though copies already made are
        // still handed out from idle.
        std::lock_guard lock(mutex);
        failed = true;
        --opened;
        return nullptr;
    }
    void giveBack(std::shared_ptr<pdf::Document> copy) {
        // Lets a job pass back whatever take gave it, null included.
        if (!copy) return;
        std::lock_guard lock(mutex);
        idle.push_back(std::move(copy));
    }
};

ReaderPdfView::ReaderPdfView(std::shared_ptr<WorkerPool> workers, QWidget* parent)
    : QAbstractScrollArea(parent), workers_(std::move(workers)), shared_(std::make_shared<RenderShared>()) {
    // Without a pool from the caller the view makes its own with two workers. The pool's size also
    // limits how many document copies are opened.
    if (!workers_) workers_ = std::make_shared<WorkerPool>(2);
    ReaderPdfViewAccessible::install();
    setObjectName("native-reader-pdf");
    setAccessibleName(QString::fromStdString(localized("PDF")));
    setFocusPolicy(Qt::StrongFocus);
    // Moves without a button show where links are.
    viewport()->setMouseTracking(true);
    beep_ = [] { QApplication::beep(); };
    // Filtering the whole application lets eventFilter see key presses before the focused widget
    // does. The destructor removes the filter again.
    if (qApp) qApp->installEventFilter(this);
    // Zoomed in, where the page is shown is read off the thumbs.
    contrastScrollBarThumb(horizontalScrollBar());
    contrastScrollBarThumb(verticalScrollBar());
    syncScrollBars();
    // Screen readers follow the selection.
    selectionToken_ = observeSelectionChanged([this] {
        // Working out text offsets is wasted effort unless an assistive tool is listening.
        if (!QAccessible::isActive()) return;
        auto* accessible = QAccessible::queryAccessibleInterface(this);
        auto* text = accessible ? accessible->textInterface() : nullptr;
        if (!text) return;
        int start = 0, end = 0;
        text->selection(0, &start, &end);
        QAccessibleTextSelectionEvent event(this, start, end);
        QAccessible::updateAccessibility(&event);
    });
}

ReaderPdfView::~ReaderPdfView() {
    if (qApp) qApp->removeEventFilter(this);
    // Work not started is dropped; held work must be let go so the pool can join it.
    for (auto& [key, cancelled] : pending_) cancelled->store(true);
    // Comes after the flags are set: a job waiting at the gate wakes, finds itself cancelled and
    // returns without drawing.
    shared_->hold(false);
}

double ReaderPdfView::pixelScale() const { return std::max(1.0, devicePixelRatioF()); }

// Pixels of the drawing per page point: a scale factor of 1.5 on a display with a ratio of 2 gives
// 3. The value is part of the tile key, so zooming or moving to a display with another ratio asks
// for new tiles.
double ReaderPdfView::renderScale() const { return scaleFactor() * pixelScale(); }

void ReaderPdfView::holdRendering(bool held) { shared_->hold(held); }
std::size_t ReaderPdfView::renderedTileCount() const { return shared_->rendered.load(); }
std::int64_t ReaderPdfView::largestRenderedPixels() const { return shared_->largest.load(); }

// Counts pages with at least one tile in the cache. Tiles of one page at several scales count
// once, while the same page number in two documents counts twice.
std::size_t ReaderPdfView::cachedPageCount() const {
    std::set<std::pair<const PdfPageSource*, int>> pages;
    for (auto& tile : cache_) pages.insert({tile.key.document, tile.key.page});
    return pages.size();
}

// The key holds what a tile's pixels depend on, so a change of document, drawing revision or scale
// makes old tiles stop matching without being marked. requestTile, tileFinished and the painting
// must all build keys from the same state for lookups to succeed.
ReaderPdfView::TileKey ReaderPdfView::tileKey(int page, int column, int row) const {
    auto doc = document();
    return {doc.get(), doc ? doc->drawingRevision() : 0, page, doc ? doc->pageIdentity(page) : 0, renderScale(),
            column, row};
}

// The size in pixels of the whole page as drawn, after rotation. A page of 612 × 792 points at
// scale 1.5 gives 918 × 1188; turned by 90 degrees it gives 1188 × 918.
std::optional<QSize> ReaderPdfView::drawnSize(int page, double scale) const {
    auto doc = document();
    auto box = doc ? doc->pageBounds(page, displayBox()) : std::nullopt;
    if (!box) return std::nullopt;
    double w = box->width, h = box->height;
    if (doc->pageRotation(page) % 180 != 0) std::swap(w, h);
    // Fractions are cut off, so the drawing can be slightly smaller than the scaled page. The
    // tests below are written as negations so that NaN is refused too, and the upper bound keeps
    // the conversion to int in range.
    double pw = std::floor(w * scale), ph = std::floor(h * scale);
    // Far beyond any screen, and what a renderer can address.
    if (!(pw >= 1) || !(ph >= 1) || pw > 1.0e8 || ph > 1.0e8) return std::nullopt;
    return QSize(int(pw), int(ph));
}

// Lists the tiles that cover the shown part of each visible page. It reads the current scale and
// scroll position and changes nothing, so painting, cancelling and the readiness check can each
// call it.
std::vector<ReaderPdfView::PageTiles> ReaderPdfView::wantedTiles() const {
    std::vector<PageTiles> result;
    if (!document()) return result;
    const double scale = renderScale();
    const QRectF shown(0, 0, viewport()->width(), viewport()->height());
    for (auto& page : visiblePages()) {
        PageTiles entry{page, {}, {}};
        auto size = drawnSize(page.index, scale);
        if (!size) {
            // A page that can't be sized, or has no part in view, still gets an entry, because
            // paintEvent also draws paper, annotations and marks from it.
            result.push_back(std::move(entry));
            continue;
        }
        entry.pixelSize = *size;
        QRectF frame = toQt(page.frame);
        QRectF visible = frame.intersected(shown);
        if (visible.isEmpty() || frame.width() <= 0 || frame.height() <= 0) {
            result.push_back(std::move(entry));
            continue;
        }
        // Device pixels of the drawing per view point, on each axis.
        double kx = size->width() / frame.width(), ky = size->height() / frame.height();
        // Rounding down at the start and up at the end takes in pixels that are only partly
        // visible. The clamps keep the start at or below the last pixel and the end at or above 1,
        // so at least one tile results.
        int x0 = std::clamp(int(std::floor((visible.left() - frame.left()) * kx)), 0, size->width() - 1);
        int x1 = std::clamp(int(std::ceil((visible.right() - frame.left()) * kx)), 1, size->width());
        int y0 = std::clamp(int(std::floor((visible.top() - frame.top()) * ky)), 0, size->height() - 1);
        int y1 = std::clamp(int(std::ceil((visible.bottom() - frame.top()) * ky)), 1, size->height());
        // The ends x1 and y1 are exclusive, hence the minus one. With tiles of 512 pixels, y0 =
        // 300 and y1 = 1024 give rows 0 and 1; row 2 begins at pixel 1024 and is left out.
        for (int row = y0 / kTileSize; row <= (y1 - 1) / kTileSize; ++row) {
            for (int column = x0 / kTileSize; column <= (x1 - 1) / kTileSize; ++column) {
                entry.tiles.push_back(tileKey(page.index, column, row));
            }
        }
        result.push_back(std::move(entry));
    }
    return result;
}

// The front of the list is the most recently used tile, and eviction takes from the back. Splicing
// moves the node without invalidating its iterator, so cacheIndex_ needs no update.
void ReaderPdfView::touch(std::list<CachedTile>::iterator it) { cache_.splice(cache_.begin(), cache_, it); }

// Called from paintEvent for a tile that is missing, possibly on many paints in a row. The checks
// for pending and failed keys keep that from queuing the same work again.
void ReaderPdfView::requestTile(const TileKey& key, QSize pageSize) {
    auto doc = document();
    if (!doc || pending_.contains(key) || failed_.contains(key)) return;
    // Tiles on the right and bottom edges are cut to the page. With tiles of 512 pixels, a page
    // 1188 pixels wide has two full columns and a third of 1188 − 1024 = 164.
    PdfPixelRect region{key.column * kTileSize, key.row * kTileSize,
                        std::min(kTileSize, pageSize.width() - key.column * kTileSize),
                        std::min(kTileSize, pageSize.height() - key.row * kTileSize)};
    auto job = doc->tileJob(key.page, key.scale, region, std::int64_t(kTileSize) * kTileSize);
    if (!job) {
        // Remembered as failed, or the next paint would ask for the same impossible tile again.
        failed_.insert(key);
        return;
    }
    // The copies belong to one document and its source; another gets its own.
    if (!copies_ || copiesDocument_ != doc.get() || !copies_->sameSource(hooks().printSource)) {
        copies_ = std::make_shared<TileDocuments>(hooks().printSource, workers_->size());
        copiesDocument_ = doc.get();
    }
    // Each request has its own flag, shared by pending_ and the job. A tile cancelled and then
    // requested again is therefore not confused with its earlier request.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    pending_.emplace(key, cancelled);
    // A job can outlive the view, so it carries this guarded pointer and shares of the gate and
    // the copies instead of using this. The pointer is followed only in the posted call on the
    // application thread.
    QPointer<ReaderPdfView> self(this);
    QPointer<QObject> context(this);
    workers_->submit([job = std::move(job), key, pageSize, cancelled, shared = shared_, copies = copies_, self, context]() {
        shared->waitUntilReleased();
        // A tile that left the viewport meanwhile is not drawn at all.
        if (cancelled->load()) return;
        auto copy = copies->take();
        std::optional<pdf::Bitmap> bitmap;
        try {
            // A throwing job leaves the bitmap empty just like one that returns nothing. Both
            // reach tileFinished as a null image, which marks the tile as failed.
            bitmap = job(copy.get());
        } catch (const std::exception&) {
        }
        // Runs after a failed drawing too, since the exception was caught above. A copy not given
        // back would use up one of the limited places for good.
        copies->giveBack(std::move(copy));
        QImage image;
        if (bitmap) {
            image = toImage(*bitmap);
            ++shared->rendered;
            std::int64_t pixels = std::int64_t(bitmap->width) * bitmap->height;
            // Raises the maximum without a lock. When another thread stores first, the failed
            // exchange reloads seen and the loop tests again: a thread holding 100 stops once it
            // sees 250, while one holding 300 tries once more.
            std::int64_t seen = shared->largest.load();
            while (pixels > seen && !shared->largest.compare_exchange_weak(seen, pixels)) {
            }
        }
        // The flag is tested again because the tile may have been cancelled during drawing.
        // Without that, a late result could erase the pending entry of a newer request for the
        // same key.
        postToApplicationThread(context, [self, key, pageSize, cancelled, image = std::move(image)]() mutable {
            if (self && !cancelled->load()) self->tileFinished(key, pageSize, std::move(image));
        });
    });
}

void ReaderPdfView::tileFinished(const TileKey& key, QSize pageSize, QImage image) {
    // Happens before the test for stale tiles, so a key whose result is thrown away can be
    // requested again later.
    pending_.erase(key);
    // A tile of another document, ink or scale than the one shown now is stale.
    if (key != tileKey(key.page, key.column, key.row)) return;
    if (image.isNull()) {
        failed_.insert(key);
        return;
    }
    if (auto it = cacheIndex_.find(key); it != cacheIndex_.end()) {
        // A tile stored again under the same key has its old bytes taken off first; otherwise
        // cacheBytes_ would drift above what the list really holds.
        cacheBytes_ -= static_cast<std::size_t>(it->second->image.sizeInBytes());
        cache_.erase(it->second);
        cacheIndex_.erase(it);
    }
    std::size_t bytes = static_cast<std::size_t>(image.sizeInBytes());
    QRect pixels(key.column * kTileSize, key.row * kTileSize, image.width(), image.height());
    // The page's full drawn size is kept with the tile because paintEvent needs it to place the
    // tile when it stands in at another scale.
    cache_.push_front({key, std::move(image), pixels, pageSize});
    cacheIndex_[key] = cache_.begin();
    cacheBytes_ += bytes;
    // Drops the least recently used tiles until the total fits. The newest stays even if it alone
    // is over the limit: evicting it would make the repaint below request it again, without end.
    while (cache_.size() > 1 && cacheBytes_ > kMaximumCacheBytes) {
        cacheBytes_ -= static_cast<std::size_t>(cache_.back().image.sizeInBytes());
        cacheIndex_.erase(cache_.back().key);
        cache_.pop_back();
    }
    // Measured after eviction, so the brief excess while a tile is being added does not count.
    peakCacheBytes_ = std::max(peakCacheBytes_, cacheBytes_);
    viewport()->update();
    if (onPageRendered) onPageRendered(key.page);
}

// Erasing the entry at once lets a tile that scrolls back into view be requested afresh. A job
// already drawing is not interrupted; its result is dropped when it arrives.
void ReaderPdfView::cancelUnwanted(const std::vector<PageTiles>& wanted) {
    std::set<TileKey> shown;
    for (auto& page : wanted) shown.insert(page.tiles.begin(), page.tiles.end());
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (shown.contains(it->first)) {
            ++it;
            continue;
        }
        it->second->store(true);
        it = pending_.erase(it);
    }
}

// True once each tile in view is cached or has failed. Failed tiles count because they will not be
// requested again under the same key, so waiting for them would not end. Without a document the
// answer is true.
bool ReaderPdfView::visiblePagesReady() const {
    for (auto& page : wantedTiles()) {
        for (auto& key : page.tiles) {
            if (!cacheIndex_.contains(key) && !failed_.contains(key)) return false;
        }
    }
    return true;
}

// The size of the rectangle around the page's cached tiles at the present scale, not of the whole
// page. With tiles of 512 pixels, columns 0 and 1 of row 0 alone give 1024 × 512.
std::optional<QSize> ReaderPdfView::cachedImageSize(int page) const {
    QRect drawn;
    double scale = renderScale();
    for (auto& tile : cache_) {
        if (tile.key.page == page && tile.key.scale == scale) drawn |= tile.pixels;
    }
    if (drawn.isEmpty()) return std::nullopt;
    return drawn.size();
}

void ReaderPdfView::viewChanged(bool contentChanged) {
    syncScrollBars();
    if (contentChanged) {
        // Drop tiles of another document or ink; other scales stay as
        // placeholders until their pages are drawn again.
        auto doc = document();
        std::uint64_t revision = doc ? doc->drawingRevision() : 0;
        // A failed tile gets another chance only when the document or its drawing revision
        // changes, or when a different scale gives it a new key.
        std::erase_if(failed_, [&](const TileKey& k) { return k.document != doc.get() || k.revision != revision; });
        for (auto it = cache_.begin(); it != cache_.end();) {
            if (it->key.document == doc.get() && it->key.revision == revision) {
                ++it;
                continue;
            }
            cacheBytes_ -= static_cast<std::size_t>(it->image.sizeInBytes());
            cacheIndex_.erase(it->key);
            it = cache_.erase(it);
        }
    }
    // Requests for tiles scrolled or zoomed away never start.
    cancelUnwanted(wantedTiles());
    // Needed even if no tile was dropped, since scrolling moves the pages and missing tiles are
    // requested by painting.
    viewport()->update();
}

// Overlay marks are painted over the tiles and are not part of them, so a repaint is enough and
// the cache stays valid.
void ReaderPdfView::overlayChanged(int) { viewport()->update(); }

void ReaderPdfView::syncScrollBars() {
    // Setting a bar's value makes Qt call scrollContentsBy. The flag stops that call from writing
    // the rounded value back, which would turn a position of 10.4 into 10.
    syncing_ = true;
    PdfSize range = scrollRange();
    PdfSize view = viewportSize();
    PdfPoint pos = scrollPosition();
    // Rounded up so that the end of a fractional range can be reached: 99.2 gives a maximum of
    // 100.
    horizontalScrollBar()->setRange(0, int(std::ceil(range.width)));
    horizontalScrollBar()->setPageStep(std::max(1, int(view.width)));
    horizontalScrollBar()->setValue(int(std::lround(pos.x)));
    verticalScrollBar()->setRange(0, int(std::ceil(range.height)));
    verticalScrollBar()->setPageStep(std::max(1, int(view.height)));
    // wheelEvent reads this step too, so changing it changes how far a wheel notch scrolls.
    verticalScrollBar()->setSingleStep(20);
    verticalScrollBar()->setValue(int(std::lround(pos.y)));
    syncing_ = false;
}

// Runs when the user moves a bar. The offsets passed in are ignored because the bars already hold
// the new position.
void ReaderPdfView::scrollContentsBy(int, int) {
    if (syncing_) return;
    setScrollPosition({double(horizontalScrollBar()->value()), double(verticalScrollBar()->value())});
}

void ReaderPdfView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    resizeView(PdfSize{double(width()), double(height())},
           PdfSize{double(viewport()->width()), double(viewport()->height())});
}

void ReaderPdfView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    auto background = backgroundColor();
    painter.fillRect(viewport()->rect(), background ? toQt(*background) : palette().color(QPalette::Window));
    auto doc = document();
    if (!doc) return;
    auto selected = currentSelection();
    QColor selection = palette().color(QPalette::Highlight);
    selection.setAlphaF(0.35f);
    auto wanted = wantedTiles();
    // Comes before the requests below, so that jobs for tiles out of view are flagged first and
    // free the workers for the visible ones.
    cancelUnwanted(wanted);
    for (auto& entry : wanted) {
        const PlacedPage& page = entry.page;
        QRectF frame = toQt(page.frame);
        // Paper first: it shows wherever no tile is drawn yet.
        painter.fillRect(frame, Qt::white);
        bool complete = true;
        for (auto& key : entry.tiles) complete = complete && cacheIndex_.contains(key);
        if (!complete && !entry.tiles.empty()) {
            // Tiles of the page at another scale stand in, scaled, until the new ones arrive.
            painter.save();
            painter.setClipRect(frame);
            for (auto& tile : cache_) {
                if (!tile.key.samePage(entry.tiles.front()) || tile.key.scale == entry.tiles.front().scale) continue;
                double kx = frame.width() / tile.pageSize.width(), ky = frame.height() / tile.pageSize.height();
                painter.drawImage(QRectF(frame.left() + tile.pixels.x() * kx, frame.top() + tile.pixels.y() * ky,
                                         tile.pixels.width() * kx, tile.pixels.height() * ky),
                                  tile.image);
            }
            painter.restore();
        }
        if (!entry.pixelSize.isEmpty()) {
            // View points per drawing pixel, the inverse of the factors in wantedTiles. They are
            // taken from the actual pixel size because that was rounded down; using the scale
            // itself would leave a thin gap at the far edges.
            double kx = frame.width() / entry.pixelSize.width(), ky = frame.height() / entry.pixelSize.height();
            for (auto& key : entry.tiles) {
                auto found = cacheIndex_.find(key);
                if (found == cacheIndex_.end()) {
                    requestTile(key, entry.pixelSize);
                    continue;
                }
                auto it = found->second;
                // Tiles just painted move to the front, so those out of view are evicted first.
                touch(it);
                const QRect& px = it->pixels;
                painter.drawImage(QRectF(frame.left() + px.x() * kx, frame.top() + px.y() * ky, px.width() * kx,
                                         px.height() * ky),
                                  it->image);
            }
        }
        painter.save();
        painter.setClipRect(frame);
        // Annotations keep their own colours over any ink.
        for (auto& annotation : doc->annotations(page.index)) {
            QColor color = QColor::fromRgbF(float(annotation.red), float(annotation.green), float(annotation.blue),
                                            float(annotation.alpha));
            // An annotation without rectangles of its own is drawn over its bounds.
            auto rects = annotation.rects.empty() ? std::vector<PdfRect>{annotation.bounds} : annotation.rects;
            double scale = scaleFactor();
            if (annotation.type == "Highlight") {
                for (auto& r : rects) painter.fillRect(toQt(convertRectFromPage(r, page.index)), color);
            } else if (annotation.type == "Underline") {
                for (auto& r : rects) {
                    QRectF shown = toQt(convertRectFromPage(r, page.index));
                    // Grows with the zoom but is at least one view point, so a thin line stays
                    // visible: a width of 2 at scale 1.5 gives 3, and 0.5 at scale 1 gives 1.
                    double thickness = std::max(1.0, annotation.borderWidth * scale);
                    painter.fillRect(QRectF(shown.left(), shown.bottom() - thickness, shown.width(), thickness), color);
                }
            } else if (annotation.type == "Square") {
                QRectF shown = toQt(convertRectFromPage(annotation.bounds, page.index));
                // The fill goes first so that it does not cover the inner half of the outline,
                // which is centred on the rectangle's edge.
                if (annotation.interior) painter.fillRect(shown, toQt(*annotation.interior));
                QPen pen(color, std::max(1.0, annotation.borderWidth * scale));
                painter.setPen(pen);
                painter.setBrush(Qt::NoBrush);
                painter.drawRect(shown);
            }
        }
        if (selected) {
            for (auto& line : selected->lines) {
                for (auto& part : line) {
                    // A selection can span pages, so each page paints just its own parts, inside
                    // its own clip.
                    if (part.pageIndex == page.index) {
                        painter.fillRect(toQt(convertRectFromPage(part.bounds, page.index)), selection);
                    }
                }
            }
        }
        if (overlayProvider()) {
            auto box = pageBounds(page.index, displayBox());
            for (auto& mark : overlayProvider()(page.index)) {
                if (!box) break;
                // Marks are given as fractions of the page box. In a box of 612 × 792 at the
                // origin, x = 0.25 and width = 0.5 become 153 and 306 points.
                PdfRect onPage{box->x + mark.rect.x * box->width, box->y + mark.rect.y * box->height,
                               mark.rect.width * box->width, mark.rect.height * box->height};
                QColor color = QColor::fromRgbF(float(mark.red), float(mark.green), float(mark.blue), float(mark.opacity));
                painter.fillRect(toQt(convertRectFromPage(onPage, page.index)), color);
            }
        }
        painter.restore();
    }
    // Multiplying turns white into the tint and leaves black as it is, so text keeps its contrast.
    // It covers the background around the pages too. A white tint would change nothing and is
    // skipped.
    if (tint_ != ReaderRGB{1, 1, 1}) {
        painter.setCompositionMode(QPainter::CompositionMode_Multiply);
        painter.fillRect(viewport()->rect(), toQt(tint_));
    }
}

void ReaderPdfView::setTint(ReaderRGB tint) {
    if (tint == tint_) return;
    // The tint is applied at paint time, so no tile has to be drawn again.
    tint_ = tint;
    viewport()->update();
}

void ReaderPdfView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        QPoint at = event->position().toPoint();
        // Qt reports the third press of a triple click as an ordinary one. It is recognised by
        // coming soon after the last double click and close to it.
        bool triple = lastDoubleClick_ &&
                      event->timestamp() - lastDoubleClick_->second <= quint64(QApplication::doubleClickInterval()) &&
                      (at - lastDoubleClick_->first).manhattanLength() < QApplication::startDragDistance();
        // Cleared on each left press, so a fourth quick press counts as a single click again.
        lastDoubleClick_.reset();
        pressed_ = true;
        dragged_ = false;
        pressPosition_ = at;
        pressClickCount_ = triple ? 3 : 1;
        deliverMouseDown({toPoint(event->position()), pressClickCount_, true});
        auto position = textPositionAt(toPoint(event->position()));
        if (triple) {
            auto line = position ? lineAt(*position) : std::nullopt;
            if (line) {
                selectRange(line->first, line->second);
                anchor_ = line->first;
            }
        } else if ((event->modifiers() & Qt::ShiftModifier) && anchor_ && position) {
            // Shift+click: from where the selection began to here.
            pressClickCount_ = 0;
            // The count of 0 set above keeps the release from clearing this selection, yet still
            // lets a drag extend it. The anchor is left alone, so a further Shift+click selects
            // from the same start.
            selectRange(*anchor_, *position);
        } else {
            // Empty when there is no text at the pointer; a drag from there then selects nothing.
            anchor_ = position;
        }
    }
    QAbstractScrollArea::mousePressEvent(event);
}

void ReaderPdfView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // Qt sends this event in place of the second press, so the press state has to be set up
        // here as well. With a count of 2 neither a drag nor the release changes the selected
        // word.
        pressed_ = true;
        dragged_ = false;
        pressPosition_ = event->position().toPoint();
        pressClickCount_ = 2;
        lastDoubleClick_ = std::pair{pressPosition_, event->timestamp()};
        deliverMouseDown({toPoint(event->position()), 2, true});
        auto position = textPositionAt(toPoint(event->position()));
        if (auto word = position ? wordAt(*position) : std::nullopt) {
            selectRange(word->first, word->second);
            anchor_ = word->first;
        }
    }
    QAbstractScrollArea::mouseDoubleClickEvent(event);
}

void ReaderPdfView::showLinkUnder(PdfPoint viewPoint) {
    std::optional<PdfAnnotationInfo> link;
    if (auto page = pageForPoint(viewPoint, false)) {
        link = annotationAtPoint(*page, convertPointToPage(viewPoint, *page));
        // An annotation of another type counts as no link. A link without a URL still shows the
        // hand, but has no tooltip.
        if (link && link->type != kPdfLinkAnnotationType) link.reset();
    }
    const QString tip = link && link->url ? QString::fromStdString(*link->url) : QString();
    // Mouse moves arrive constantly, so the cursor and tooltip are touched only when one of them
    // changes.
    if (link.has_value() == overLink_ && tip == viewport()->toolTip()) return;
    overLink_ = link.has_value();
    if (overLink_) viewport()->setCursor(Qt::PointingHandCursor);
    else viewport()->unsetCursor();
    viewport()->setToolTip(tip);
}

void ReaderPdfView::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) showLinkUnder(toPoint(event->position()));
    if (pressed_ && (event->buttons() & Qt::LeftButton)) {
        // Once set, dragged_ stays set until the button is released, so returning to the starting
        // point does not turn a drag into a click.
        if (!dragged_ &&
            (event->position().toPoint() - pressPosition_).manhattanLength() >= QApplication::startDragDistance()) {
            dragged_ = true;
        }
        // Characters from the press to the pointer, in the text's order.
        if (dragged_ && anchor_ && pressClickCount_ <= 1) {
            // Where there is no text under the pointer, the selection stays as the last move left
            // it.
            if (auto position = textPositionAt(toPoint(event->position()))) selectRange(*anchor_, *position);
        }
    }
    QAbstractScrollArea::mouseMoveEvent(event);
}

void ReaderPdfView::mouseReleaseEvent(QMouseEvent* event) {
    // A release whose press did not reach this view is not treated as a click.
    if (event->button() == Qt::LeftButton && pressed_) {
        pressed_ = false;
        // A press and release in one place is a click; a drag is not.
        if (!dragged_) {
            deliverClick({toPoint(event->position()), modifiersOf(QApplication::keyboardModifiers())});
            // A plain click clears the selection, after the recognisers saw
            // it (with text selected an edge click turns no page).
            if (pressClickCount_ == 1) clearSelection();
        }
        dragged_ = false;
    }
    QAbstractScrollArea::mouseReleaseEvent(event);
}

void ReaderPdfView::wheelEvent(QWheelEvent* event) {
    if (event->modifiers() & Qt::ControlModifier) {
        QAbstractScrollArea::wheelEvent(event);
        return;
    }
    // Touchpads give pixels; wheels give eighths of a degree, 120 a notch.
    QPointF delta = !event->pixelDelta().isNull()
                        ? QPointF(event->pixelDelta())
                        : QPointF(event->angleDelta()) / 120.0 *
                              double(QApplication::wheelScrollLines() * verticalScrollBar()->singleStep());
    // With 3 lines a notch and a step of 20, one notch moves 120 / 120 × 3 × 20 = 60 points. The
    // delta is subtracted because a positive one scrolls back towards the start. The old position
    // is kept to tell below whether anything moved.
    PdfPoint before = scrollPosition();
    setScrollPosition({before.x - delta.x(), before.y - delta.y()});
    // Content that fits the viewport leaves the wheel to whoever holds the view.
    if (scrollPosition() == before) event->ignore();
    else event->accept();
}

void ReaderPdfView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        copySelection();
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

// Offers key presses from anywhere in the application to the key monitor. Returning true ends the
// event here, so the widget it was meant for does not receive it.
bool ReaderPdfView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || !hooks().keyMonitor) return QAbstractScrollArea::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    ReaderKeyEvent plain;
    plain.key = key->key() == Qt::Key_Left    ? ReaderKeyEvent::Key::leftArrow
                : key->key() == Qt::Key_Right ? ReaderKeyEvent::Key::rightArrow
                                              : ReaderKeyEvent::Key::other;
    plain.modifiers = modifiersOf(key->modifiers());
    auto* target = qobject_cast<QWidget*>(watched);
    QWidget* eventWindow = target ? target->window() : nullptr;
    // Qt also passes keys to objects that are not widgets, for which no window is found. These
    // count as belonging to the view's window only while the view is hidden; a visible view waits
    // for a widget in its own window.
    plain.inViewWindow = eventWindow == window() || (!eventWindow && !isVisible());
    // Both the focused widget and the receiver are tested, as a key can be sent to a widget that
    // does not have the focus.
    plain.textInputHasFocus = isTextInput(QApplication::focusWidget()) || isTextInput(target);
    if (deliverKey(plain)) return true;
    return QAbstractScrollArea::eventFilter(watched, event);
}

void ReaderPdfView::copySelection() {
    auto selection = currentSelection();
    // With nothing selected the clipboard keeps what it had.
    if (selection && !selection->isEmpty()) QApplication::clipboard()->setText(QString::fromStdString(selection->text));
}

std::vector<ReaderMenuItem> ReaderPdfView::defaultMenuItems() {
    std::vector<ReaderMenuItem> items;
    auto add = [&](const char* title, const char* action, std::function<void()> handler) {
        ReaderMenuItem item;
        item.title = localized(title);
        item.action = action;
        item.handler = std::move(handler);
        items.push_back(std::move(item));
    };
    // The handlers are stored in items that may outlast the view, so each checks this pointer
    // before acting.
    QPointer<ReaderPdfView> self(this);
    auto selection = currentSelection();
    if (selection && !selection->isEmpty()) {
        add("コピー", "copy:", [self] {
            if (self) self->copySelection();
        });
    }
    items.push_back(ReaderMenuItem::makeSeparator());
    add("自動サイズ調整", "_setAutoSize:", [self] {
        if (self) self->setAutoScales(true);
    });
    add("拡大", "zoomIn:", [self] {
        if (self) self->zoomIn();
    });
    add("縮小", "zoomOut:", [self] {
        if (self) self->zoomOut();
    });
    add("実際のサイズ", "_setActualSize:", [self] {
        if (self) self->setScaleFactor(1.0);
    });
    items.push_back(ReaderMenuItem::makeSeparator());
    add("単一ページ", "_setSinglePage:", [self] {
        if (self) self->setDisplayMode(PdfDisplayMode::singlePage);
    });
    add("単一ページ連続", "_setSinglePageScrolling:", [self] {
        if (self) self->setDisplayMode(PdfDisplayMode::singlePageContinuous);
    });
    add("2ページ", "_setDoublePage:", [self] {
        if (self) self->setDisplayMode(PdfDisplayMode::twoUp);
    });
    add("2ページ連続", "_setDoublePageScrolling:", [self] {
        if (self) self->setDisplayMode(PdfDisplayMode::twoUpContinuous);
    });
    items.push_back(ReaderMenuItem::makeSeparator());
    add("次のページ", "goToNextPage:", [self] {
        if (self) self->goToNextRow();
    });
    add("前のページ", "goToPreviousPage:", [self] {
        if (self) self->goToPreviousRow();
    });
    return items;
}

// The menu is a child of the view and is not deleted here. A caller that does not arrange its
// deletion, as contextMenuEvent does, leaves it alive as long as the view.
QMenu* ReaderPdfView::makeContextMenu(QPoint) {
    auto* menu = new QMenu(this);
    menu->setObjectName("reader-pdf-context-menu");
    menu->setToolTipsVisible(true);
    for (auto& item : contextMenu(defaultMenuItems())) {
        if (item.separator) {
            menu->addSeparator();
            continue;
        }
        // The subtitle shows in the column beside the title.
        QString text = QString::fromStdString(item.title);
        if (item.subtitle) text += "\t" + QString::fromStdString(*item.subtitle);
        QAction* action = menu->addAction(text);
        action->setObjectName(QString::fromStdString(item.action.value_or("")));
        if (item.subtitle) action->setToolTip(QString::fromStdString(*item.subtitle));
        // Only checked items are made checkable, so the others show no empty check mark.
        action->setCheckable(item.checked);
        action->setChecked(item.checked);
        action->setEnabled(item.enabled());
        // Using the menu as the context ends the connection together with the menu.
        if (item.handler && item.enabled()) QObject::connect(action, &QAction::triggered, menu, item.handler);
    }
    return menu;
}

void ReaderPdfView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = makeContextMenu(event->pos());
    // popup returns before the user has chosen anything, so deletion has to wait until the menu
    // closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void ReaderPdfView::print() {
    // Tested before the dialog opens, so the user is not asked for settings when there is nothing
    // to print.
    if (!hooks().printSource) {
        if (beep_) beep_();
        return;
    }
    QPrinter printer(QPrinter::HighResolution);
    QPrintDialog dialog(&printer, window());
    if (dialog.exec() == QDialog::Accepted) printDocument(printer);
}

// Beeps and returns false when printing can't begin. True means that it began: a page that can't
// be read or rendered afterwards is skipped, and a refused new sheet ends the run early.
bool ReaderPdfView::printDocument(QPrinter& printer, ReaderPrintOptions options) {
    auto fail = [this] {
        if (beep_) beep_();
        return false;
    };
    if (!hooks().printSource) return fail();
    std::shared_ptr<const pdf::Document> copy;
    try {
        // A plain copy: the reader's document and its ink are never printed.
        if (auto opened = hooks().printSource->openDocument()) copy = opened->pdf();
    } catch (const std::exception&) {
        return fail();
    }
    if (!copy || copy->pageCount() == 0) return fail();
    QPainter painter;
    if (!painter.begin(&printer)) return fail();
    const double dpi = printer.resolution();
    for (int i = 0; i < copy->pageCount(); ++i) {
        // The first sheet is already open once the painter has begun, so a new one is asked for
        // from the second page on.
        if (i > 0 && !printer.newPage()) break;
        auto info = copy->pageInfo(i);
        if (!info) continue;
        double w = info->cropBox.width, h = info->cropBox.height;
        if (info->rotation % 180 != 0) std::swap(w, h);
        QRectF target = printer.pageRect(QPrinter::DevicePixel);
        // The rectangle's offset is the paper margin, while the painter's origin already lies at
        // the corner of the printable area. Keeping the offset would count the margin twice.
        target.moveTo(0, 0);
        // Turned when the page's orientation differs from the paper's.
        bool turn = options.autoRotate && (w > h) != (target.width() > target.height());
        // The page's size as it will lie on the paper: a page of 792 × 612 that is turned gives pw
        // = 612 and ph = 792.
        double pw = turn ? h : w, ph = turn ? w : h;
        // Without page scaling a page prints at its own size, centred.
        double fit = options.scaleToFit
                         ? std::min(target.width() / (pw * dpi / 72.0), target.height() / (ph * dpi / 72.0))
                         : 1.0;
        // A page without any size would make the fit infinite; the cap keeps the products below
        // finite.
        fit = std::min(fit, 1.0e6);
        // Limits the pixels rendered, not the size on paper, which is worked out from fit alone. A
        // very large page prints less sharply but at the same size.
        double scale = cappedScale(dpi / 72.0 * fit, {w, h}, kMaximumPagePixels);
        auto bitmap = copy->renderPage(i, scale, pdf::BitmapFormat::rgba8, kMaximumPagePixels);
        if (!bitmap) continue;
        QImage image = toImage(*bitmap);
        double drawW = pw * dpi / 72.0 * fit, drawH = ph * dpi / 72.0 * fit;
        painter.save();
        painter.translate(target.center());
        if (turn) painter.rotate(90);
        // The origin is now the centre of the sheet, so the rectangle starts at minus half its
        // size. After a turn the painter's axes are swapped, and so are the width and height,
        // which gives the image back its own proportions.
        QRectF placed(-(turn ? drawH : drawW) / 2, -(turn ? drawW : drawH) / 2, turn ? drawH : drawW,
                      turn ? drawW : drawH);
        painter.drawImage(placed, image);
        painter.restore();
    }
    painter.end();
    return true;
}

} // namespace tomelet
