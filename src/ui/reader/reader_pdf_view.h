// The reader's page view: a scroll area that lays out pages one at a time, as
// spreads (as a book: the first page alone) or scrolled, right to left when
// asked, draws each page from tiles rendered off the main thread at the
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
#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <vector>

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
    // `workers` renders tiles; a view without one makes a pool of two threads.
    explicit ReaderPdfView(std::shared_ptr<WorkerPool> workers = nullptr, QWidget* parent = nullptr);
    ~ReaderPdfView() override;

    // Pages are drawn in tiles of at most this many device pixels a side,
    // each rendered on its own, only where the viewport shows them.
    static constexpr int kTileSize = 512;
    // The largest page bitmap printed, in pixels; a page needing more is
    // printed at the largest scale that stays within it.
    static constexpr std::int64_t kMaximumPagePixels = 24'000'000;
    // Finished tiles kept, least recently painted dropped first.
    static constexpr std::size_t kMaximumCacheBytes = 128u << 20;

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
    // Pages with at least one tile cached.
    std::size_t cachedPageCount() const;
    std::size_t cachedTileCount() const { return cache_.size(); }
    std::size_t cacheBytes() const { return cacheBytes_; }
    std::size_t peakCacheBytes() const { return peakCacheBytes_; }
    // Tiles asked for and neither back nor cancelled yet.
    std::size_t pendingRenders() const { return pending_.size(); }
    // Tiles the workers drew (cancelled requests are not), and the largest
    // of them in pixels.
    std::size_t renderedTileCount() const;
    std::int64_t largestRenderedPixels() const;
    // The pixel size of the part of `page` drawn at the current scale, when cached.
    std::optional<QSize> cachedImageSize(int page) const;
    // Whether every tile the viewport shows is drawn at the current scale.
    bool visiblePagesReady() const;
    // Holds the workers before they start a tile (for tests: the main thread
    // goes on painting placeholders), and lets them go.
    void holdRendering(bool held);
    // Copies the selection's text to the clipboard.
    void copySelection();

    // Every colour the view paints (background, pages, marks) is multiplied
    // by the tint; white leaves them as they are.
    void setTint(ReaderRGB tint);
    ReaderRGB tint() const { return tint_; }

    // Called when a tile arrives (after it is stored); for tests and the benchmark.
    std::function<void(int pageIndex)> onPageRendered;

    // Actions the window offers assistive technology on the page (shown,
    // hidden, turning pages), asked for each time they are listed.
    struct AccessibilityAction {
        QString name;
        std::function<void()> run;
    };
    std::function<std::vector<AccessibilityAction>()> accessibilityActions;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    // The pointing hand over a link, its address as tooltip.
    void showLinkUnder(PdfPoint viewPoint);
    void wheelEvent(QWheelEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    // PdfPageViewModel
    void viewChanged(bool contentChanged) override;
    void overlayChanged(int pageIndex) override;

private:
    // One tile: which drawing of which page, and where in it.
    struct TileKey {
        const PdfPageSource* document = nullptr;
        std::uint64_t revision = 0; // the ink
        int page = -1;
        std::uint64_t pageIdentity = 0;
        double scale = 0; // device pixels per point
        int column = 0;
        int row = 0;
        auto operator<=>(const TileKey&) const = default;
        bool samePage(const TileKey& other) const {
            return document == other.document && revision == other.revision && page == other.page &&
                   pageIdentity == other.pageIdentity;
        }
    };
    struct CachedTile {
        TileKey key;
        QImage image;
        QRect pixels; // where the tile sits in the page's drawing
        QSize pageSize; // the whole drawing's pixel size
    };
    // A page on screen and the tiles the viewport shows of it.
    struct PageTiles {
        PlacedPage page;
        QSize pixelSize; // of the drawing at the current scale
        std::vector<TileKey> tiles;
    };
    struct RenderShared;
    struct TileDocuments;
    std::vector<PageTiles> wantedTiles() const;
    TileKey tileKey(int page, int column, int row) const;
    std::optional<QSize> drawnSize(int page, double scale) const;
    double renderScale() const;
    void requestTile(const TileKey& key, QSize pageSize);
    void tileFinished(const TileKey& key, QSize pageSize, QImage image);
    // Cancels every pending request the viewport no longer shows.
    void cancelUnwanted(const std::vector<PageTiles>& wanted);
    void touch(std::list<CachedTile>::iterator it);
    void syncScrollBars();
    double pixelScale() const;

    std::shared_ptr<WorkerPool> workers_;
    std::shared_ptr<RenderShared> shared_;
    std::shared_ptr<TileDocuments> copies_;
    const PdfPageSource* copiesDocument_ = nullptr;
    std::list<CachedTile> cache_; // most recently painted first
    std::map<TileKey, std::list<CachedTile>::iterator> cacheIndex_;
    std::size_t cacheBytes_ = 0;
    std::size_t peakCacheBytes_ = 0;
    // Requests on their way, with the flag that cancels them before they start.
    std::map<TileKey, std::shared_ptr<std::atomic<bool>>> pending_;
    // Tiles that came back empty (a page poppler can't draw): not asked for again.
    std::set<TileKey> failed_;
    bool syncing_ = false;
    std::function<void()> beep_;
    ObserverToken selectionToken_;
    QPoint pressPosition_;
    bool pressed_ = false;
    bool dragged_ = false;
    bool overLink_ = false;
    int pressClickCount_ = 1;
    // Where a drag or Shift+click selects from.
    std::optional<TextPosition> anchor_;
    // The last double click, so that a third press soon after it near it selects the line.
    std::optional<std::pair<QPoint, quint64>> lastDoubleClick_;
    ReaderRGB tint_{1, 1, 1};
};

} // namespace tomelet
