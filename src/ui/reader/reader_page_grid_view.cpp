/*
 * Lays out a book's pages as a scrolling grid of thumbnail cells under section headers, and builds
 * the button that opens it. Signals from the store and the annotations model lead to metrics,
 * sections or marks being recomputed in the view; cells then read those marks back through their
 * reference to the grid. A cell is bound to a page number, asks the store's thumbnail cache for a
 * picture, and drops the answer if it has been rebound or cancelled since. Metrics must be set
 * before sections, and the mark sets filled before cells refresh. Scrolling to a page is repeated
 * on timers until its cell is on screen.
 */
#include "ui/reader/reader_page_grid_view.h"

#include "annotations/reader_annotations_model.h"
#include "platform/core/localization.h"
#include "platform/core/main_actor.h"
#include "reader/native_reader_store.h"
#include "reader/reader_display_mode.h"
#include "reader/reader_page_grid_rules.h"
#include "reader/reader_position_state.h"
#include "ui/qt/accessibility.h"
#include "ui/qt/lazy_cell_grid.h"
#include "ui/qt/palette_follower.h"
#include "ui/qt/reader_icon.h"
#include "ui/reader/reader_selectable_accessible.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cmath>

namespace tomelet {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }
// The Japanese literal is itself the lookup key, so editing one in this code also changes which
// translation is found.
QString ql(std::string_view japanese) { return qs(localized(japanese)); }

constexpr double kPadding = 3;   // around the picture, where the outline lies
constexpr double kSpacing = 4;   // between the picture and its number
// With the interval below, a target is looked for during about two seconds: 20 checks, 0.1 s
// apart.
constexpr int kScrollTries = 20;
constexpr auto kScrollRetry = std::chrono::milliseconds(100);

QColor toQt(ReaderRGB c) { return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue)); }

// The bold form is also what the height calculations measure, so the current page's bold number
// fits in the same room as a regular one.
QFont captionFont(const QFont& base, bool bold = false) {
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * 0.85);
    font.setBold(bold);
    return font;
}

// An absent or empty bitmap gives a null image, which leaves the cell white and makes hasImage()
// false.
QImage toImage(const ReaderThumbnailImage& bitmap) {
    if (!bitmap || bitmap->width <= 0 || bitmap->height <= 0) return {};
    if (bitmap->format == pdf::BitmapFormat::gray8) {
        // A QImage built over outside memory only refers to it. The copy() gives the result its
        // own pixels, so it stays valid after the bitmap is released.
        return QImage(bitmap->pixels.data(), bitmap->width, bitmap->height, int(bitmap->bytesPerRow),
                      QImage::Format_Grayscale8)
            .copy();
    }
    // Every format other than gray8 is read as four bytes per pixel; a new bitmap format needs its
    // own branch above.
    return QImage(bitmap->pixels.data(), bitmap->width, bitmap->height, int(bitmap->bytesPerRow),
                  QImage::Format_RGBA8888)
        .copy();
}

// A section's header: its title and page range, always left to right.
class SectionHeader : public QWidget {
public:
    explicit SectionHeader(QWidget* parent = nullptr) : QWidget(parent) {
        setLayoutDirection(Qt::LeftToRight);
        // A plain QWidget does not paint its background role by itself; this makes the alternate
        // base colour fill the header.
        setAutoFillBackground(true);
        setBackgroundRole(QPalette::AlternateBase);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(4, 6, 4, 6);
        row->setSpacing(8);
        title_ = new QLabel(this);
        title_->setTextFormat(Qt::PlainText);
        QFont font = this->font();
        font.setWeight(QFont::DemiBold);
        title_->setFont(font);
        range_ = new QLabel(this);
        range_->setFont(captionFont(this->font()));
        followSecondaryText(range_);
        row->addWidget(title_, 1);
        row->addSpacing(4);
        row->addWidget(range_);
    }
    // Fills a header for one section, and may be called again with another. The title is cut to
    // the present width less 100 pixels, but never below 40: a header 300 wide gives it 200, one
    // 120 wide gives it 40. The accessible name keeps the full title.
    void show(const ReaderPageGridSection& section) {
        const auto title = qs(readerPageGridSectionTitle(section));
        title_->setText(QFontMetrics(title_->font()).elidedText(title, Qt::ElideRight, std::max(40, width() - 100)));
        range_->setText(qs(readerPageGridSectionRange(section)));
        setObjectName(QStringLiteral("reader-page-grid-section-%1").arg(section.firstPage));
        setAccessibleName(title + QStringLiteral(", ") + range_->text());
    }
    // The row's top and bottom margins take 12 of the 14 pixels. applyMetrics() gives this height
    // to every header, so it has to change together with those margins.
    static int heightFor(const QFont& font) { return QFontMetrics(font).height() + 14; }

private:
    QLabel* title_;
    QLabel* range_;
};

} // namespace

// ---- the cell

ReaderPageGridCell::ReaderPageGridCell(ReaderPageGridView& grid) : QAbstractButton(nullptr), grid_(grid) {
    setFocusPolicy(Qt::NoFocus);  // the grid holds the focus and draws its own mark
    setLayoutDirection(Qt::LeftToRight);
    setCursor(Qt::PointingHandCursor);
    // page_ is read at the time of the click, so a reused cell selects the page it shows now and
    // not the one it was made for.
    connect(this, &QAbstractButton::clicked, this, [this] { grid_.select(page_); });
    setAccessibleSelected(this, false);
}

// Cells are child widgets, deleted after the view's own members are gone. cancel() touches only
// loading_, and nothing here may reach through grid_.
ReaderPageGridCell::~ReaderPageGridCell() { cancel(); }

// The inverse of the room worked out in pictureRect(). For an item 92 wide and a ratio of 1.5 the
// picture is 86 by 129, so the padded part is 135; adding the spacing of 4 and a caption of, say,
// 14 gives 153. Rounding up keeps the picture from losing a fraction of a pixel.
int ReaderPageGridCell::heightFor(double itemWidth, double aspectRatio, const QFont& font) {
    const double picture = (itemWidth - 2 * kPadding) * aspectRatio + 2 * kPadding;
    return int(std::ceil(picture + kSpacing + QFontMetrics(captionFont(font, true)).height()));
}

// Binds the cell to a page. Binding the same page again keeps the picture and any load under way
// and only renews the marks. For a new page, page_ must be set before refresh() and request(),
// since both read it.
void ReaderPageGridCell::setPage(std::int64_t page) {
    if (page == page_) {
        refresh();
        return;
    }
    // The picture of the page shown before is no longer wanted.
    cancel();
    image_ = QImage();
    page_ = page;
    setObjectName(QStringLiteral("reader-page-grid-page-%1").arg(page));
    refresh();
    request();
}

// The old picture goes at once, so the cell paints white until the new one arrives. The page and
// its marks stay as they are.
void ReaderPageGridCell::reload() {
    cancel();
    image_ = QImage();
    request();
    update();
}

// The callback shares the stop source, so the request to stop is still seen there after this cell
// lets go of its own reference. Calling this with nothing loading does nothing.
void ReaderPageGridCell::cancel() {
    if (loading_) loading_->request_stop();
    loading_.reset();
}

// Starts a load for page_, and does nothing without a document or before the first bind, when
// page_ is 0. Callers cancel the previous load first, because loading_ is overwritten here.
void ReaderPageGridCell::request() {
    auto& store = grid_.store();
    if (!store.document.get() || page_ < 1) return;
    const double ratio =
        readerPageThumbnailAspectRatio(store.document.get().get(), page_, store.logicalPageCount(), store.displayMode.get());
    // The thumbnail is asked for in device pixels. At a scale of 2, a picture 86 wide with a ratio
    // of 1.5 is requested as 172 by 258, so it stays sharp on a dense screen.
    const double scale = devicePixelRatioF();
    const double width = grid_.itemWidth() - 2 * kPadding;
    loading_ = std::make_shared<std::stop_source>();
    // The cell may be deleted before the picture is ready; the QPointer then turns null, where a
    // captured this would dangle.
    QPointer<ReaderPageGridCell> self(this);
    auto stop = loading_;
    const auto page = page_;
    store.pageThumbnails().thumbnail(page_, store.pdfTextSource(), width * scale, width * ratio * scale,
                                     loading_->get_token(), [self, stop, page](ReaderThumbnailImage image) {
                                         // A cell that moved on or went never takes a stale picture.
                                         if (stop->stop_requested() || !self || self->page_ != page) return;
                                         self->image_ = toImage(image);
                                         self->update();
                                     });
}

// Reads the grid's mark sets, so the view has to update those before calling this.
void ReaderPageGridCell::refresh() {
    ReaderPageGridCellState state{grid_.isCurrent(page_), grid_.isBookmarked(page_), grid_.isHighlighted(page_)};
    setAccessibleName(qs(readerPageGridCellLabel(grid_.store().pageLabel(page_), state)));
    setAccessibleDescription(qs(readerPageGridCellHint(state)));
    setAccessibleSelected(this, state.current);
    update();
}

// Cell height is computed from page 1's ratio, so a page with a taller shape is held to the room
// left above the number: with a width of 86 and room for 129, a ratio of 2 would want 172 and gets
// 129. The picture is centred when the cell is wider than the item.
QRectF ReaderPageGridCell::pictureRect() const {
    auto& store = grid_.store();
    const double ratio =
        readerPageThumbnailAspectRatio(store.document.get().get(), page_, store.logicalPageCount(), store.displayMode.get());
    const double width = grid_.itemWidth() - 2 * kPadding;
    const double room = height() - 2 * kPadding - kSpacing - QFontMetrics(captionFont(font(), true)).height();
    const double h = std::max(1.0, std::min(width * ratio, room));
    return {(this->width() - width) / 2, kPadding, width, h};
}

// Gives up the corner to the bookmark badge when both are shown. With the picture's right edge at
// 100, the bookmark spans 81 to 96 and this badge 64 to 79, leaving a gap of 2.
QRectF ReaderPageGridCell::highlightBadgeRect() const {
    if (!grid_.isHighlighted(page_)) return {};
    const QRectF picture = pictureRect();
    const double size = 15;
    double right = picture.right() - 4;
    if (grid_.isBookmarked(page_)) right -= size + 2;
    return {right - size, picture.top() + 4, size, size};
}

QRectF ReaderPageGridCell::bookmarkBadgeRect() const {
    if (!grid_.isBookmarked(page_)) return {};
    const QRectF picture = pictureRect();
    const double size = 15;
    return {picture.right() - 4 - size, picture.top() + 4, size, size};
}

void ReaderPageGridCell::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF picture = pictureRect();
    QPainterPath clip;
    clip.addRoundedRect(picture, 3, 3);
    // The clip and the multiply mode set below must not reach the outline, badges and number, so
    // they are undone by the matching restore().
    painter.save();
    painter.setClipPath(clip);
    painter.fillRect(picture, Qt::white);
    if (!image_.isNull()) painter.drawImage(picture, image_);
    // The page appearance's tint (sepia), never an inversion.
    const QColor tint = toQt(grid_.tint());
    if (tint != QColor(Qt::white)) {
        // Multiplying turns white paper into the tint and leaves black print black. It has to come
        // after the picture is drawn, as it works on what is already there.
        painter.setCompositionMode(QPainter::CompositionMode_Multiply);
        painter.fillRect(picture, tint);
    }
    painter.restore();

    const bool current = grid_.isCurrent(page_);
    const QColor accent = palette().color(QPalette::Highlight);
    const double line = current ? 3 : 1;
    painter.setPen(QPen(current ? accent : palette().color(QPalette::Mid), line));
    painter.setBrush(Qt::NoBrush);
    // The stroke is centred on its path, so the path moves in by half the pen's width: 1.5 for the
    // current page, 0.5 for the others. The line then stays inside the picture's edge.
    painter.drawRoundedRect(picture.adjusted(line / 2, line / 2, -line / 2, -line / 2), 3, 3);

    // An empty rectangle means the mark is not set. The symbol is requested at twice its drawn
    // size, 18 by 18 for the 9 by 9 inside a badge, and scaled down so it stays crisp.
    auto badge = [&](const QRectF& rect, const QColor& fill, const char* symbol) {
        if (rect.isEmpty()) return;
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawEllipse(rect);
        const QRectF inner = rect.adjusted(3, 3, -3, -3);
        painter.drawPixmap(inner.toRect(), readerIcon(symbol, Qt::white).pixmap(inner.size().toSize() * 2));
    };
    badge(highlightBadgeRect(), QColor(255, 149, 0), "highlighter");
    badge(bookmarkBadgeRect(), QColor(255, 59, 48), "bookmark.fill");

    if (grid_.isFocused(page_)) {
        painter.setPen(QPen(accent, 2));
        painter.setBrush(Qt::NoBrush);
        // The ring runs 2 pixels outside the picture with a pen of 2, covering the band from 1 to
        // 3. That fills the padding up to its limit; a wider pen or a smaller kPadding would cut
        // it off at the cell's edge.
        painter.drawRoundedRect(picture.adjusted(-kPadding + 1, -kPadding + 1, kPadding - 1, kPadding - 1), 6, 6);
    }

    painter.setFont(captionFont(font(), current));
    painter.setPen(current ? accent : palette().color(QPalette::PlaceholderText));
    const QRectF number(0, picture.bottom() + kPadding + kSpacing, width(), height() - picture.bottom() - kPadding - kSpacing);
    // The plain page number is drawn here, while the accessible name is built from the store's
    // page label, so the two can differ.
    painter.drawText(number, Qt::AlignHCenter | Qt::AlignTop, QString::number(page_));
}

// ---- the panel

ReaderPageGridView::ReaderPageGridView(std::shared_ptr<NativeReaderStore> store, ReaderPageGridOptions options,
                                       QWidget* parent)
    : QWidget(parent), store_(std::move(store)), annotations_(store_->userAnnotations()), options_(std::move(options)) {
    setObjectName("reader-page-grid-panel");
    // Text scales under 0.5 count as 0.5, which keeps the pictures from shrinking below half the
    // standard width.
    itemWidth_ = kReaderPageGridItemWidth * std::max(0.5, options_.textScale);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(20, 10, 8, 10);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* title = new QLabel(ql("ページの一覧"), header);
    QFont headline = title->font();
    headline.setWeight(QFont::DemiBold);
    headline.setPointSizeF(headline.pointSizeF() * 1.1);
    title->setFont(headline);
    title->setObjectName("reader-page-grid-title");
    subtitle_ = new QLabel(header);
    subtitle_->setObjectName("reader-page-grid-subtitle");
    subtitle_->setWordWrap(true);
    subtitle_->setFont(captionFont(font()));
    followSecondaryText(subtitle_);
    titles->addWidget(title);
    titles->addWidget(subtitle_);
    headerRow->addLayout(titles, 1);
    auto* close = new QToolButton(header);
    close->setIcon(readerIcon("xmark.circle.fill", close, QPalette::PlaceholderText));
    close->setIconSize(QSize(20, 20));
    close->setAutoRaise(true);
    close->setMinimumSize(28, 28);
    close->setFocusPolicy(Qt::NoFocus);
    setAccessibility(close, "reader-page-grid-close", ql("ページの一覧を閉じる"));
    headerRow->addWidget(close, 0, Qt::AlignTop);
    column->addWidget(header);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);

    scroll_ = new QScrollArea(this);
    setAccessibility(scroll_, "reader-page-grid", ql("ページの一覧"));
    scroll_->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width, so a change of width changes the number of columns
    // and never scrolls sideways.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setFocusPolicy(Qt::StrongFocus);
    // Both filters are needed: the scroll area receives the keys and the focus changes, while its
    // viewport receives the resize that decides the columns.
    scroll_->installEventFilter(this);
    scroll_->viewport()->installEventFilter(this);
    // Made without a parent because setWidget() below takes ownership of it.
    auto* content = new QWidget;
    auto* padded = new QVBoxLayout(content);
    padded->setContentsMargins(int(kReaderPageGridPadding), 0, int(kReaderPageGridPadding), 16);
    padded->setSpacing(0);
    // The first function makes a blank cell, the second gives it a page. Cells are reused, so
    // anything tied to a page belongs in bindCell() and not in the cell's constructor.
    grid_ = new LazyCellGrid([this]() -> QWidget* { return new ReaderPageGridCell(*this); },
                             [this](QWidget* cell, std::size_t index) { bindCell(cell, index); }, content);
    padded->addWidget(grid_);
    padded->addStretch(1);
    scroll_->setWidget(content);
    column->addWidget(scroll_, 1);

    connect(close, &QToolButton::clicked, this, [this] {
        if (options_.close) options_.close();
    });

    auto& s = *store_;
    // These changes touch only the marks and labels, not which pages exist, so cells are refreshed
    // in place without new sections.
    for (Signal<>* changed : {&s.displayMode.changed, &s.annotationRevision.changed, &s.pageLabels.changed}) {
        connections_.push_back(changed->connect([this] { refresh(); }));
    }
    connections_.push_back(annotations_.snapshotChanged.connect([this] { refresh(); }));
    connections_.push_back(s.doclingStructure.changed.connect([this] { rebuildSections(); }));
    connections_.push_back(s.document.changed.connect([this] {
        // Pictures of another document are dropped; white cells load now,
        // and the book's page count may have arrived with it.
        applyMetrics();
        rebuildSections();
        for (auto* cell : grid_->findChildren<ReaderPageGridCell*>()) {
            if (cell->isVisible()) cell->reload();
        }
        refresh();
    }));
    // setFocusedPage() scrolls only when the focus moves. After select(12) the focus is already on
    // 12, so the separate setScrollTarget() is what centres the page once the reader has arrived
    // there.
    connections_.push_back(s.currentPage.changed.connect([this] {
        refresh();
        setFocusedPage(store_->currentPage.get());
        setScrollTarget(store_->currentPage.get());
    }));
    // Same order as after a document change: sizes first, then the sections laid out with them,
    // then the marks.
    applyMetrics();
    rebuildSections();
    refresh();
}

// Stops what could still call back before the members go: the scroll timers, then the pictures
// being loaded. The thumbnail cache is emptied last.
ReaderPageGridView::~ReaderPageGridView() {
    for (auto timer : timers_) actor().cancel(timer);
    for (auto* cell : grid_->findChildren<ReaderPageGridCell*>()) cell->cancel();
    store_->pageThumbnails().removeAll();
}

MainActor& ReaderPageGridView::actor() const { return options_.actor ? *options_.actor : MainActor::shared(); }

// White is the neutral tint: paintEvent() skips the multiply step for it.
ReaderRGB ReaderPageGridView::tint() const { return options_.tint ? options_.tint() : ReaderRGB{1, 1, 1}; }

// The remembered page outlives the keyboard focus, so the ring disappears when focus goes
// elsewhere and returns to the same page afterwards.
bool ReaderPageGridView::isFocused(std::int64_t page) const {
    return focusedPage_ == page && scroll_->hasFocus();
}

// Gives all cells one size, taken from page 1's shape. Call it again whenever the document or
// columns_ changes, since the grid holds its own set of metrics.
void ReaderPageGridView::applyMetrics() {
    const auto& s = *store_;
    const double ratio = readerPageThumbnailAspectRatio(s.document.get().get(), 1, s.logicalPageCount(), s.displayMode.get());
    cellHeight_ = ReaderPageGridCell::heightFor(itemWidth_, ratio, font());
    LazyCellGrid::Metrics metrics;
    metrics.cellWidth = int(std::round(itemWidth_));
    metrics.cellHeight = cellHeight_;
    metrics.columnSpacing = int(kReaderPageGridSpacing);
    metrics.rowSpacing = int(kReaderPageGridSpacing);
    metrics.columns = int(columns_);
    metrics.rightToLeft = options_.isRightToLeft;
    metrics.centred = true;
    metrics.headerHeight = SectionHeader::heightFor(font());
    grid_->setMetrics(metrics);
}

// Regroups the pages into sections; a book without a structure passes an empty list of them. The
// early return leaves the laid-out grid alone when nothing changed, and an empty result always
// goes on to the grid.
void ReaderPageGridView::rebuildSections() {
    const auto& structure = store_->doclingStructure.get();
    auto sections = ReaderPageGridSection::sections(store_->logicalPageCount(),
                                                    structure ? structure->sections : std::vector<BookSection>{});
    if (sections == sections_ && grid_->sectionCount() == sections_.size() && !sections_.empty()) return;
    const bool countChanged = sections.size() != sections_.size();
    sections_ = std::move(sections);
    std::vector<std::size_t> sizes;
    // Both ends belong to the section, so pages 5 to 9 count as 5 cells.
    for (const auto& section : sections_) sizes.push_back(std::size_t(section.lastPage - section.firstPage + 1));
    grid_->setSections(std::move(sizes), [] { return new SectionHeader; },
                       [this](QWidget* header, std::size_t index) {
                           // The header function stays with the grid and reads sections_ when it
                           // runs, so the index is checked against the list as it is then.
                           if (index < sections_.size()) static_cast<SectionHeader*>(header)->show(sections_[index]);
                       });
    subtitle_->setText(qs(localizedCount("全%lldページ。矢印キーで選び、Enterで移動します。", "page overview", store_->logicalPageCount())));
    // A new grid is scrolled to the target again.
    if (countChanged) scrollToTarget();
}

// Index 11 becomes page 12; cell() does the reverse. Both hold only while the sections cover the
// pages from 1 on without gaps.
void ReaderPageGridView::bindCell(QWidget* cell, std::size_t index) {
    // Pages run through the sections in order, so the index is the page's.
    static_cast<ReaderPageGridCell*>(cell)->setPage(static_cast<std::int64_t>(index) + 1);
}

// Rebuilds the three mark sets in full and only then tells the cells, which look their marks up in
// them. Hidden cells are passed over, because setPage() refreshes a cell whenever it is bound.
void ReaderPageGridView::refresh() {
    const auto& s = *store_;
    const auto spread = readerSpreadPages(s.currentPage.get(), s.logicalPageCount(), s.displayMode.get());
    // In a spread mode this can hold more than one page, so several cells may be marked current
    // together.
    current_ = {spread.begin(), spread.end()};
    bookmarked_.clear();
    highlighted_.clear();
    const auto& snapshot = annotations_.snapshot();
    for (const auto& bookmark : snapshot.bookmarks) bookmarked_.insert(bookmark.pageNumber);
    for (const auto& highlight : snapshot.highlights) highlighted_.insert(highlight.pageNumber);
    subtitle_->setText(qs(localizedCount("全%lldページ。矢印キーで選び、Enterで移動します。", "page overview", s.logicalPageCount())));
    for (auto* cell : grid_->findChildren<ReaderPageGridCell*>()) {
        if (cell->isVisible()) cell->refresh();
    }
}

// The viewport's rectangle is moved into the grid's coordinates to compare it with the cells'
// geometry. A cell that is only partly inside counts as visible.
std::set<std::int64_t> ReaderPageGridView::visiblePages() const {
    std::set<std::int64_t> pages;
    const QRect shown(grid_->mapFrom(scroll_->viewport(), QPoint(0, 0)), scroll_->viewport()->size());
    for (auto* cell : grid_->findChildren<ReaderPageGridCell*>()) {
        if (cell->isVisible() && cell->geometry().intersects(shown)) pages.insert(cell->page());
    }
    return pages;
}

ReaderPageGridCell* ReaderPageGridView::cell(std::int64_t page) const {
    // Without this check, page 0 would wrap round to a huge unsigned index.
    if (page < 1) return nullptr;
    return static_cast<ReaderPageGridCell*>(grid_->cellAt(std::size_t(page - 1)));
}

std::size_t ReaderPageGridView::cellsMade() const { return grid_->cellsMade(); }

// A resize that keeps the column count costs nothing, as the metrics are sent to the grid only
// when the number differs.
void ReaderPageGridView::updateColumns(double width) {
    const auto columns = readerPageGridColumns(width, itemWidth_);
    if (columns == columns_) return;
    columns_ = columns;
    applyMetrics();
}

// Goes to a page by click or key. Choosing the page already open records no jump, but still closes
// the panel if the options say so.
void ReaderPageGridView::select(std::int64_t page) {
    setFocusedPage(page);
    auto& s = *store_;
    if (page != s.currentPage.get()) {
        // Keeps the target inside the book: 500 in a book of 320 pages becomes 320. The inner max
        // keeps the upper bound at 1 when the count is 0, as clamp needs bounds in order.
        const auto target = std::clamp<std::int64_t>(page, 1, std::max<std::int64_t>(1, s.logicalPageCount()));
        auto position = s.readingPosition.get();
        // Recorded before goToPage(), while currentLocation() is still the place being left. The
        // change is made on a copy, so it takes effect only when assigned back to the store.
        position.returnHistory.recordJump(s.currentLocation(), target, ReaderJumpReason::pageGrid);
        s.readingPosition = position;
        s.goToPage(target);
    }
    if (options_.closesAfterSelection && options_.close) options_.close();
}

// Without a focused page the move starts from the current one. The column count and sections go
// along because moving up or down depends on how the rows are broken.
void ReaderPageGridView::moveFocus(ReaderPageGridMove move) {
    const auto start = focusedPage_.value_or(store_->currentPage.get());
    setFocusedPage(ReaderPageGridSection::targetPage(start, move, columns_, sections_));
}

void ReaderPageGridView::setFocusedPage(std::optional<std::int64_t> page) {
    const auto before = focusedPage_;
    focusedPage_ = page;
    // The old page has to lose its ring and the new one gain it. Either may have no cell at the
    // moment, and then there is nothing to repaint.
    for (auto p : {before, page}) {
        if (p) {
            if (auto* c = cell(*p)) c->update();
        }
    }
    if (page && page != before) setScrollTarget(page);
}

void ReaderPageGridView::setScrollTarget(std::optional<std::int64_t> page) {
    // Kept after scrolling, so that rebuildSections() can return to the same page.
    scrollTarget_ = page;
    scrollToTarget();
}

// Puts the page's middle at the viewport's middle as far as the scroll range allows. In a viewport
// 600 high, a centre at 1000 scrolls to 700, while a centre at 100 would give -200 and stays at 0.
void ReaderPageGridView::centreOn(std::int64_t page) {
    if (page < 1 || std::size_t(page) > grid_->count()) return;
    const QRect item = grid_->itemRect(std::size_t(page - 1));
    const int centre = grid_->mapTo(scroll_->widget(), item.center()).y();
    auto* bar = scroll_->verticalScrollBar();
    bar->setValue(std::clamp(centre - scroll_->viewport()->height() / 2, bar->minimum(), bar->maximum()));
}

// Centres the target, then looks every 0.1 s whether its cell came on
// screen, asking again up to 20 times; a new target or grid starts over.
void ReaderPageGridView::scrollToTarget() {
    // Each step compares its own generation with the latest one, so a step from an earlier target
    // ends itself even if it still runs.
    const auto generation = ++scrollGeneration_;
    for (auto timer : timers_) actor().cancel(timer);
    timers_.clear();
    if (!scrollTarget_) return;
    centreOn(*scrollTarget_);
    // Held by a shared pointer so that a step can schedule itself again after this method has
    // returned.
    auto step = std::make_shared<std::function<void(int)>>();
    QPointer<ReaderPageGridView> self(this);
    // The pending timer holds the step; the step only refers back to itself weakly.
    *step = [self, generation, weak = std::weak_ptr(step)](int tries) {
        if (!self || self->scrollGeneration_ != generation || !self->scrollTarget_) return;
        const auto target = *self->scrollTarget_;
        if (self->visiblePages().contains(target)) {
            // One last centring once the cell is visible, since it may have come in only at the
            // edge; after that the retries end.
            self->centreOn(target);
            return;
        }
        // Tries run from 0 to 19, so the twentieth check ends the search.
        if (tries == kScrollTries - 1) return;
        self->centreOn(target);
        auto next = weak.lock();
        if (!next) return;
        self->timers_.push_back(self->actor().postAfter(kScrollRetry, [next, tries] { (*next)(tries + 1); }));
    };
    timers_.push_back(actor().postAfter(kScrollRetry, [step] { (*step)(0); }));
}

// Left and right follow the reading direction: in a right-to-left book, Left goes to the next
// page. Up and Down are the same in both. Keys not listed go to QWidget and are not accepted here.
void ReaderPageGridView::keyPressEvent(QKeyEvent* event) {
    const bool rtl = options_.isRightToLeft;
    switch (event->key()) {
    case Qt::Key_Left:
        moveFocus(rtl ? ReaderPageGridMove::next : ReaderPageGridMove::previous);
        break;
    case Qt::Key_Right:
        moveFocus(rtl ? ReaderPageGridMove::previous : ReaderPageGridMove::next);
        break;
    case Qt::Key_Up:
        moveFocus(ReaderPageGridMove::up);
        break;
    case Qt::Key_Down:
        moveFocus(ReaderPageGridMove::down);
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        select(focusedPage_.value_or(store_->currentPage.get()));
        break;
    case Qt::Key_Escape:
        if (options_.close) options_.close();
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

bool ReaderPageGridView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == scroll_ && event->type() == QEvent::KeyPress) {
        // The grid's keys, not the scroll area's own scrolling.
        auto* key = static_cast<QKeyEvent*>(event);
        switch (key->key()) {
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
        case Qt::Key_Escape:
            keyPressEvent(key);
            // Returning true keeps the key from the scroll area, which would otherwise scroll as
            // well. Other keys, such as Page Down, pass through and keep their usual effect.
            return true;
        default:
            break;
        }
    }
    // isFocused() depends on the scroll area's focus, so the ring has to be repainted when that
    // changes although the page does not. The event itself is still passed on.
    if (watched == scroll_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        if (focusedPage_) {
            if (auto* c = cell(*focusedPage_)) c->update();
        }
    }
    if (watched == scroll_->viewport() && event->type() == QEvent::Resize) {
        updateColumns(scroll_->viewport()->width());
    }
    return QWidget::eventFilter(watched, event);
}

void ReaderPageGridView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Back on screen: the pictures given up on when it left are asked for again.
    for (auto* cell : grid_->findChildren<ReaderPageGridCell*>()) {
        // isVisibleTo() looks only at whether the cell is hidden within the grid, whatever the
        // state of the panel around it.
        if (cell->isVisibleTo(grid_) && !cell->hasImage()) cell->reload();
    }
    // Columns are settled before scrolling, because they decide which row the page is in.
    updateColumns(scroll_->viewport()->width());
    // Set directly, so each showing begins at the page being read and not where the focus was
    // left.
    focusedPage_ = store_->currentPage.get();
    setScrollTarget(store_->currentPage.get());
    // The arrow keys reach the grid through the filter on the scroll area, so that is the widget
    // to focus.
    scroll_->setFocus(Qt::OtherFocusReason);
}

void ReaderPageGridView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // The pictures' memory goes back when the grid leaves the screen, and
    // those still being drawn are not kept.
    for (auto* cell : grid_->findChildren<ReaderPageGridCell*>()) cell->cancel();
    store_->pageThumbnails().removeAll();
}

// ---- the button

namespace {

// Toggles the panel by writing the store's inspectorPanel. Its own look follows from that value's
// signal, so it is also right when the panel is opened or closed elsewhere. It keeps a plain
// reference, so the store must outlive it.
class PageGridButton : public QToolButton {
public:
    PageGridButton(NativeReaderStore& store, bool inPageBar, QString keys, QWidget* parent)
        : QToolButton(parent), store_(store), keys_(std::move(keys)) {
        tint();
        setText(ql("ページの一覧"));
        setToolButtonStyle(Qt::ToolButtonIconOnly);
        setAutoRaise(true);
        setObjectName(inPageBar ? "reader-page-grid-bar-button" : "reader-page-grid-button");
        if (inPageBar) setMinimumSize(28, 28);
        connect(this, &QToolButton::clicked, this, [this] {
            // Closing clears the inspector; opening replaces whichever panel is there.
            store_.inspectorPanel = store_.isPageGridOpen() ? std::nullopt
                                                            : std::optional<ReaderInspectorPanel>(ReaderInspectorPanel::pageGrid);
        });
        connections_.push_back(store_.inspectorPanel.changed.connect([this] { refresh(); }));
        connections_.push_back(store_.document.changed.connect([this] { refresh(); }));
        refresh();
    }

protected:
    void changeEvent(QEvent* event) override {
        QToolButton::changeEvent(event);
        // The icon is made with a fixed colour, so a new palette needs a new icon.
        if (event->type() == QEvent::PaletteChange) tint();
    }

private:
    // Drawn in the theme's text colour, readable on its ground.
    // The enabled colour: the icon makes its own dimmed drawing while disabled.
    void tint() { setIcon(readerIcon("square.grid.3x3", palette().color(QPalette::Active, QPalette::ButtonText))); }

    // The spoken name tells what a click will do now: close the list if it is open, otherwise show
    // it. Without a document the button is disabled.
    void refresh() {
        const bool open = store_.isPageGridOpen();
        setAccessibleName(open ? ql("ページの一覧を閉じる") : ql("ページの一覧"));
        setAccessibleDescription(open ? ql("ページの一覧を閉じて、紙面に戻ります")
                                      : ql("全ページの縮小画像を並べ、選んだページへ移ります"));
        setToolTip(qs(localizedFormat("全ページの縮小画像を並べて、ページを選びます（%@）", {keys_.toStdString()})));
        setEnabled(store_.document.get() != nullptr);
    }

    NativeReaderStore& store_;
    QString keys_;
    std::vector<Connection> connections_;
};

} // namespace

// The class stays private to this source, and callers see a plain QToolButton. The parent owns the
// result; with a null parent the caller does.
QToolButton* makeReaderPageGridButton(NativeReaderStore& store, bool inPageBar, const QString& keys, QWidget* parent) {
    return new PageGridButton(store, inPageBar, keys, parent);
}

} // namespace tomelet
