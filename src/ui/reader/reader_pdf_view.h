// The reader's page view: a scroll area that lays out pages one at a time, as
// spreads (as a book: the first page alone) or scrolled, right to left when
// asked, draws each page from a bitmap rendered off the main thread at the
// view's scale, and paints annotations, the selection and the marks overlay
// on top. Its geometry and state are those of PdfPageViewModel; this class
// adds the window: scroll bars, painting, input, context menu and printing.
#pragma once

#include "platform/core/worker_pool.h"
#include "platform/pdf/pdf_document.h"
#include "reader/pdf_page_view_model.h"
#include "reader/reader_pdf_document.h"

#include <QAbstractScrollArea>
#include <QImage>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <set>

class QMenu;
class QPrinter;

namespace tomelet {

// The print command prints scaled to fit with auto-rotation; a caller giving
// its own print settings may ask for neither (pages at their own size).
struct ReaderPrintOptions {
    bool autoRotate = true;
    bool scaleToFit = true;
};

class ReaderPdfView : public QAbstractScrollArea, public PdfPageViewModel {
public:
    // `workers` renders pages; a view without one makes a pool of two threads.
    explicit ReaderPdfView(std::shared_ptr<WorkerPool> workers = nullptr, QWidget* parent = nullptr);
    ~ReaderPdfView() override;

    // The largest page bitmap drawn, in pixels; a page needing more is drawn
    // at the largest scale that stays within it.
    static constexpr std::int64_t kMaximumPagePixels = 24'000'000;
    // Pages kept drawn, at most (also bounded by kMaximumCacheBytes).
    static constexpr std::size_t kCachedPages = 12;
    static constexpr std::size_t kMaximumCacheBytes = 256u << 20;

    // Prints a plain copy of the book opened from the print source (see
    // hooks()), so no page ink applies: every page rendered at the printer's
    // resolution, scaled to fit the paper and turned to match its
    // orientation. Without a source, or when the copy can't be opened or
    // printed: the beep, and nothing else. True when printed.
    bool printDocument(QPrinter& printer, ReaderPrintOptions options = {});
    // The print command: the print dialog for the view's window, then printing.
    void print();
    // The beep on a failure (the application's beep unless replaced).
    void setBeeper(std::function<void()> beep) { beep_ = std::move(beep); }

    // The menu the view shows for a context click at `position` (viewport points).
    QMenu* makeContextMenu(QPoint position);
    // The view's own default items: copy, then the layout, zoom and page-turn
    // entries that the reader's items replace.
    std::vector<ReaderMenuItem> defaultMenuItems();

    // Drawing caches, for tests and the benchmark.
    std::size_t cachedPageCount() const { return cache_.size(); }
    std::size_t cacheBytes() const { return cacheBytes_; }
    std::size_t peakCacheBytes() const { return peakCacheBytes_; }
    std::size_t pendingRenders() const { return pending_.size(); }
    // The pixel size of the drawing of `page` at the current scale, when cached.
    std::optional<QSize> cachedImageSize(int page) const;
    // Whether every visible page is drawn at the current scale.
    bool visiblePagesReady() const;
    // Copies the selection's text to the clipboard.
    void copySelection();

    // Every colour the view paints (background, pages, marks) is multiplied
    // by the tint; white leaves them as they are.
    void setTint(ReaderRGB tint);
    ReaderRGB tint() const { return tint_; }

    // Called when a page bitmap arrives (after it is stored); for tests and the benchmark.
    std::function<void(int pageIndex)> onPageRendered;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    // PdfPageViewModel
    void viewChanged(bool contentChanged) override;
    void overlayChanged(int pageIndex) override;

private:
    struct CacheKey {
        const PdfPageSource* document = nullptr;
        std::uint64_t revision = 0;
        int page = -1;
        std::uint64_t pageIdentity = 0;
        double scale = 0;
        auto operator<=>(const CacheKey&) const = default;
    };
    struct CachedPage {
        CacheKey key;
        QImage image;
    };
    CacheKey keyFor(int page) const;
    const QImage* cachedImage(const CacheKey& key);
    void requestRender(const CacheKey& key);
    void renderFinished(const CacheKey& key, QImage image);
    void syncScrollBars();
    double pixelScale() const;

    std::shared_ptr<WorkerPool> workers_;
    std::list<CachedPage> cache_; // most recently used first
    std::size_t cacheBytes_ = 0;
    std::size_t peakCacheBytes_ = 0;
    std::set<CacheKey> pending_;
    // Drawings that came back empty (a page poppler can't draw): not asked for again.
    std::set<CacheKey> failed_;
    bool syncing_ = false;
    std::function<void()> beep_;
    QPoint pressPosition_;
    bool pressed_ = false;
    int pressClickCount_ = 1;
    ReaderRGB tint_{1, 1, 1};
};

} // namespace tomelet
