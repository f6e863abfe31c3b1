#include "ui/reader/reader_pdf_view.h"

#include "platform/core/localization.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QScrollBar>
#include <QTextEdit>

#include <algorithm>
#include <cmath>

namespace tomelet {

namespace {

QImage toImage(const pdf::Bitmap& bitmap) {
    if (bitmap.format == pdf::BitmapFormat::gray8) {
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
    double area = size.width * size.height;
    if (!(area > 0)) return scale;
    double limit = std::sqrt(double(maximumPixels) / area) * 0.999;
    return std::min(scale, limit);
}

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
    if (auto* t = qobject_cast<const QTextEdit*>(w)) return !t->isReadOnly();
    if (auto* t = qobject_cast<const QPlainTextEdit*>(w)) return !t->isReadOnly();
    return false;
}

PdfPoint toPoint(QPointF p) { return {p.x(), p.y()}; }

} // namespace

ReaderPdfView::ReaderPdfView(std::shared_ptr<WorkerPool> workers, QWidget* parent)
    : QAbstractScrollArea(parent), workers_(std::move(workers)) {
    if (!workers_) workers_ = std::make_shared<WorkerPool>(2);
    setObjectName("native-reader-pdf");
    setAccessibleName(QString::fromStdString(localized("PDF")));
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setMouseTracking(false);
    beep_ = [] { QApplication::beep(); };
    if (qApp) qApp->installEventFilter(this);
    syncScrollBars();
}

ReaderPdfView::~ReaderPdfView() {
    if (qApp) qApp->removeEventFilter(this);
}

double ReaderPdfView::pixelScale() const { return std::max(1.0, devicePixelRatioF()); }

ReaderPdfView::CacheKey ReaderPdfView::keyFor(int page) const {
    auto doc = document();
    return {doc.get(), doc ? doc->drawingRevision() : 0, page, doc ? doc->pageIdentity(page) : 0, scaleFactor()};
}

const QImage* ReaderPdfView::cachedImage(const CacheKey& key) {
    for (auto it = cache_.begin(); it != cache_.end(); ++it) {
        if (it->key == key) {
            cache_.splice(cache_.begin(), cache_, it);
            return &cache_.front().image;
        }
    }
    return nullptr;
}

void ReaderPdfView::requestRender(const CacheKey& key) {
    auto doc = document();
    if (!doc || pending_.contains(key) || failed_.contains(key)) return;
    auto box = doc->pageBounds(key.page, displayBox());
    if (!box) return;
    PdfSize size{box->width, box->height};
    double scale = cappedScale(key.scale * pixelScale(), size, kMaximumPagePixels);
    pending_.insert(key);
    QPointer<ReaderPdfView> self(this);
    workers_->submit([job = doc->renderJob(key.page, scale, kMaximumPagePixels), key, self]() {
        QImage image;
        if (auto bitmap = job ? job() : std::nullopt) image = toImage(*bitmap);
        QMetaObject::invokeMethod(
            qApp, [self, key, image = std::move(image)]() mutable {
                if (self) self->renderFinished(key, std::move(image));
            },
            Qt::QueuedConnection);
    });
}

void ReaderPdfView::renderFinished(const CacheKey& key, QImage image) {
    pending_.erase(key);
    // A drawing for another document, ink or scale than the one shown now is stale.
    if (key != keyFor(key.page)) return;
    if (image.isNull()) {
        failed_.insert(key);
        return;
    }
    std::size_t bytes = static_cast<std::size_t>(image.sizeInBytes());
    cache_.push_front({key, std::move(image)});
    cacheBytes_ += bytes;
    while (cache_.size() > 1 && (cache_.size() > kCachedPages || cacheBytes_ > kMaximumCacheBytes)) {
        cacheBytes_ -= static_cast<std::size_t>(cache_.back().image.sizeInBytes());
        cache_.pop_back();
    }
    peakCacheBytes_ = std::max(peakCacheBytes_, cacheBytes_);
    viewport()->update();
    if (onPageRendered) onPageRendered(key.page);
}

bool ReaderPdfView::visiblePagesReady() const {
    for (auto& page : visiblePages()) {
        CacheKey key = keyFor(page.index);
        bool found = std::any_of(cache_.begin(), cache_.end(), [&](const CachedPage& c) { return c.key == key; });
        if (!found) return false;
    }
    return true;
}

std::optional<QSize> ReaderPdfView::cachedImageSize(int page) const {
    CacheKey key = keyFor(page);
    for (auto& c : cache_) {
        if (c.key == key) return c.image.size();
    }
    return std::nullopt;
}

void ReaderPdfView::viewChanged(bool contentChanged) {
    syncScrollBars();
    if (contentChanged) {
        // Drop drawings of another document or ink; other scales stay as
        // placeholders until their pages are drawn again.
        auto doc = document();
        std::erase_if(failed_, [&](const CacheKey& k) { return k.document != doc.get(); });
        std::erase_if(cache_, [&](const CachedPage& c) {
            bool stale = c.key.document != doc.get() || (doc && c.key.revision != doc->drawingRevision());
            if (stale) cacheBytes_ -= static_cast<std::size_t>(c.image.sizeInBytes());
            return stale;
        });
    }
    viewport()->update();
}

void ReaderPdfView::overlayChanged(int) { viewport()->update(); }

void ReaderPdfView::syncScrollBars() {
    syncing_ = true;
    PdfSize range = scrollRange();
    PdfSize view = viewportSize();
    PdfPoint pos = scrollPosition();
    horizontalScrollBar()->setRange(0, int(std::ceil(range.width)));
    horizontalScrollBar()->setPageStep(std::max(1, int(view.width)));
    horizontalScrollBar()->setValue(int(std::lround(pos.x)));
    verticalScrollBar()->setRange(0, int(std::ceil(range.height)));
    verticalScrollBar()->setPageStep(std::max(1, int(view.height)));
    verticalScrollBar()->setSingleStep(20);
    verticalScrollBar()->setValue(int(std::lround(pos.y)));
    syncing_ = false;
}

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
    auto selected = selectedLines();
    QColor selection = palette().color(QPalette::Highlight);
    selection.setAlphaF(0.35f);
    for (auto& page : visiblePages()) {
        QRectF frame = toQt(page.frame);
        CacheKey key = keyFor(page.index);
        if (const QImage* image = cachedImage(key)) {
            painter.drawImage(frame, *image);
        } else {
            // An older drawing of the page stands in until the new one arrives.
            auto older = std::find_if(cache_.begin(), cache_.end(), [&](const CachedPage& c) {
                return c.key.document == key.document && c.key.revision == key.revision && c.key.page == key.page &&
                       c.key.pageIdentity == key.pageIdentity;
            });
            if (older != cache_.end()) painter.drawImage(frame, older->image);
            else painter.fillRect(frame, Qt::white);
            requestRender(key);
        }
        painter.save();
        painter.setClipRect(frame);
        // Annotations keep their own colours over any ink.
        for (auto& annotation : doc->annotations(page.index)) {
            QColor color = QColor::fromRgbF(float(annotation.red), float(annotation.green), float(annotation.blue),
                                            float(annotation.alpha));
            auto rects = annotation.rects.empty() ? std::vector<PdfRect>{annotation.bounds} : annotation.rects;
            double scale = scaleFactor();
            if (annotation.type == "Highlight") {
                for (auto& r : rects) painter.fillRect(toQt(convertRectFromPage(r, page.index)), color);
            } else if (annotation.type == "Underline") {
                for (auto& r : rects) {
                    QRectF shown = toQt(convertRectFromPage(r, page.index));
                    double thickness = std::max(1.0, annotation.borderWidth * scale);
                    painter.fillRect(QRectF(shown.left(), shown.bottom() - thickness, shown.width(), thickness), color);
                }
            } else if (annotation.type == "Square") {
                QRectF shown = toQt(convertRectFromPage(annotation.bounds, page.index));
                if (annotation.interior) painter.fillRect(shown, toQt(*annotation.interior));
                QPen pen(color, std::max(1.0, annotation.borderWidth * scale));
                painter.setPen(pen);
                painter.setBrush(Qt::NoBrush);
                painter.drawRect(shown);
            }
        }
        if (selected && selected->pageIndex == page.index) {
            auto lines = currentSelection();
            for (auto& line : lines ? lines->lines : std::vector<std::vector<PdfSelection::LinePart>>{}) {
                for (auto& part : line) painter.fillRect(toQt(convertRectFromPage(part.bounds, page.index)), selection);
            }
        }
        if (overlayProvider()) {
            auto box = pageBounds(page.index, displayBox());
            for (auto& mark : overlayProvider()(page.index)) {
                if (!box) break;
                PdfRect onPage{box->x + mark.rect.x * box->width, box->y + mark.rect.y * box->height,
                               mark.rect.width * box->width, mark.rect.height * box->height};
                QColor color = QColor::fromRgbF(float(mark.red), float(mark.green), float(mark.blue), float(mark.opacity));
                painter.fillRect(toQt(convertRectFromPage(onPage, page.index)), color);
            }
        }
        painter.restore();
    }
    if (tint_ != ReaderRGB{1, 1, 1}) {
        painter.setCompositionMode(QPainter::CompositionMode_Multiply);
        painter.fillRect(viewport()->rect(), toQt(tint_));
    }
}

void ReaderPdfView::setTint(ReaderRGB tint) {
    if (tint == tint_) return;
    tint_ = tint;
    viewport()->update();
}

void ReaderPdfView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        pressed_ = true;
        pressPosition_ = event->position().toPoint();
        deliverMouseDown({toPoint(event->position()), 1, true});
    }
    QAbstractScrollArea::mousePressEvent(event);
}

void ReaderPdfView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        pressed_ = true;
        pressPosition_ = event->position().toPoint();
        deliverMouseDown({toPoint(event->position()), 2, true});
    }
    QAbstractScrollArea::mouseDoubleClickEvent(event);
}

void ReaderPdfView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && pressed_) {
        pressed_ = false;
        // A press and release in one place is a click; a drag is not.
        if ((event->position().toPoint() - pressPosition_).manhattanLength() < QApplication::startDragDistance()) {
            deliverClick({toPoint(event->position()), modifiersOf(QApplication::keyboardModifiers())});
        }
    }
    QAbstractScrollArea::mouseReleaseEvent(event);
}

void ReaderPdfView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        copySelection();
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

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
    plain.inViewWindow = eventWindow == window() || (!eventWindow && !isVisible());
    plain.textInputHasFocus = isTextInput(QApplication::focusWidget()) || isTextInput(target);
    if (deliverKey(plain)) return true;
    return QAbstractScrollArea::eventFilter(watched, event);
}

void ReaderPdfView::copySelection() {
    auto selection = currentSelection();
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
        action->setCheckable(item.checked);
        action->setChecked(item.checked);
        action->setEnabled(item.enabled());
        if (item.handler && item.enabled()) QObject::connect(action, &QAction::triggered, menu, item.handler);
    }
    return menu;
}

void ReaderPdfView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = makeContextMenu(event->pos());
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void ReaderPdfView::print() {
    if (!hooks().printSource) {
        if (beep_) beep_();
        return;
    }
    QPrinter printer(QPrinter::HighResolution);
    QPrintDialog dialog(&printer, window());
    if (dialog.exec() == QDialog::Accepted) printDocument(printer);
}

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
        if (i > 0 && !printer.newPage()) break;
        auto info = copy->pageInfo(i);
        if (!info) continue;
        double w = info->cropBox.width, h = info->cropBox.height;
        if (info->rotation % 180 != 0) std::swap(w, h);
        QRectF target = printer.pageRect(QPrinter::DevicePixel);
        target.moveTo(0, 0);
        // Turned when the page's orientation differs from the paper's.
        bool turn = options.autoRotate && (w > h) != (target.width() > target.height());
        double pw = turn ? h : w, ph = turn ? w : h;
        // Without page scaling a page prints at its own size, centred.
        double fit = options.scaleToFit
                         ? std::min(target.width() / (pw * dpi / 72.0), target.height() / (ph * dpi / 72.0))
                         : 1.0;
        fit = std::min(fit, 1.0e6);
        double scale = cappedScale(dpi / 72.0 * fit, {w, h}, kMaximumPagePixels);
        auto bitmap = copy->renderPage(i, scale, pdf::BitmapFormat::rgba8, kMaximumPagePixels);
        if (!bitmap) continue;
        QImage image = toImage(*bitmap);
        double drawW = pw * dpi / 72.0 * fit, drawH = ph * dpi / 72.0 * fit;
        painter.save();
        painter.translate(target.center());
        if (turn) painter.rotate(90);
        QRectF placed(-(turn ? drawH : drawW) / 2, -(turn ? drawW : drawH) / 2, turn ? drawH : drawW,
                      turn ? drawW : drawH);
        painter.drawImage(placed, image);
        painter.restore();
    }
    painter.end();
    return true;
}

} // namespace tomelet
