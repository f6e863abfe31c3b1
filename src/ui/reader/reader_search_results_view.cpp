#include "ui/reader/reader_search_results_view.h"

#include "platform/core/localization.h"
#include "ui/qt/accessibility.h"
#include "ui/qt/reader_icon.h"
#include "ui/reader/reader_search_bar.h"
#include "ui/reader/reader_selectable_accessible.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace tomelet {

namespace {

// Decodes UTF-8 into UTF-16, so sizes taken from the result count UTF-16 units and not bytes.
QString qs(const std::string& text) { return QString::fromStdString(text); }
QString ql(std::string_view japanese) { return qs(localized(japanese)); }

// The weight replaces the base font's own, so a bold base comes back as Normal unless a weight is
// passed.
QFont scaled(const QFont& base, double factor, QFont::Weight weight = QFont::Normal) {
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * factor);
    font.setWeight(weight);
    return font;
}

// A flat button whose label, when wider than the panel gives it, ends in an
// ellipsis, the whole of it in its tooltip and accessible name: the return
// button's "(page 8 (p. 12))" was cut off mid-word at the panel's edge.
class ElidedPushButton final : public QPushButton {
public:
    using QPushButton::QPushButton;

    // full_ is set first because elide() and sizeHint() read it. The layout is then told that the
    // preferred width has changed.
    void setFullText(const QString& text) {
        full_ = text;
        setToolTip(text);
        setAccessibleName(text);
        elide();
        updateGeometry();
    }
    const QString& fullText() const { return full_; }

    // As narrow as its icon and an ellipsis: the panel's width decides.
    QSize minimumSizeHint() const override {
        QSize hint = QPushButton::minimumSizeHint();
        hint.setWidth(iconSize().width() + fontMetrics().horizontalAdvance(QStringLiteral("…")) + 24);
        return hint;
    }
    QSize sizeHint() const override {
        QSize hint = QPushButton::sizeHint();
        // Measured from full_ and not from text(), which may already be shortened and would keep
        // the button narrow once there is room again.
        hint.setWidth(iconSize().width() + fontMetrics().horizontalAdvance(full_) + 24);
        return hint;
    }

protected:
    // What fits depends on the width, so the label is cut anew from full_ after a resize and grows
    // back when the panel widens.
    void resizeEvent(QResizeEvent* event) override {
        QPushButton::resizeEvent(event);
        elide();
    }

private:
    // A button 200 wide with a 16-pixel icon leaves 200 - 16 - 24 = 160 pixels for text. A
    // negative room is taken as 0.
    void elide() {
        // The frame's and the icon's room, as Fusion lays a flat button out.
        const int room = width() - iconSize().width() - 24;
        const QString shown = fontMetrics().elidedText(full_, Qt::ElideRight, std::max(room, 0));
        // setText() asks for a new layout, so it is skipped when the shown text stays the same; a
        // resize then doesn't set off another for nothing.
        if (text() != shown) setText(shown);
    }

    QString full_;
};

QColor accent(const QPalette& palette, double alpha) {
    QColor color = palette.color(QPalette::Highlight);
    color.setAlphaF(float(alpha));
    return color;
}

} // namespace

ReaderSearchResultRowView::ReaderSearchResultRowView(const ReaderSearchResultRow& row, bool showsChapter, QWidget* parent)
    : QAbstractButton(parent), hitIndex_(row.hitIndex) {
    setObjectName(QStringLiteral("reader-search-result-%1").arg(row.hitIndex));
    setCursor(Qt::PointingHandCursor);
    // As tall as its snippet at its width: a fixed height would make the
    // list at least the rows' heights at the size hint's width, and where
    // that width wraps the snippets into more lines the list ran on past its
    // last row into empty space (a third of a frequent word's list).
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    pageText_ = qs(row.pageText());
    if (showsChapter && row.chapterTitle) chapter_ = qs(*row.chapterTitle);
    // Book text is laid out as plain text: markup in it shows as typed.
    snippet_ = qs(row.snippet.leading) + qs(row.snippet.match) + qs(row.snippet.trailing);
    matchStart_ = int(qs(row.snippet.leading).size());
    matchLength_ = int(qs(row.snippet.match).size());
    setAccessibleName(qs(localizedFormat("%@、%@", {row.pageText(), snippet_.toStdString()})));
    current_ = !row.isCurrent;  // so the first setCurrent takes
    setCurrent(row.isCurrent);
}

void ReaderSearchResultRowView::setCurrent(bool current) {
    if (current == current_) return;
    current_ = current;
    setAccessibleSelected(this, current);
    // The current mark changes the backgrounds and the side bar but no line breaks, so a repaint
    // is enough and the cached height still holds.
    update();
}

QFont ReaderSearchResultRowView::captionFont() const { return scaled(font(), 0.85); }
QFont ReaderSearchResultRowView::snippetFont() const { return scaled(font(), 0.95); }

// Text starts after the 3-point bar and 10 points of space.
constexpr int kTextLeft = 13;
constexpr int kTextRight = 8;

// Lays out the snippet in at most three lines and returns their height. heightForWidth() and
// paintEvent() both use it, so the height reserved and the lines painted break at the same places.
int ReaderSearchResultRowView::layoutSnippet(QTextLayout& layout, int width) const {
    layout.setText(snippet_);
    layout.setFont(snippetFont());
    QList<QTextLayout::FormatRange> ranges;
    if (matchLength_ > 0) {
        QTextLayout::FormatRange range;
        range.start = matchStart_;
        range.length = matchLength_;
        range.format.setFontWeight(QFont::Bold);
        range.format.setBackground(accent(palette(), current_ ? 0.28 : 0.16));
        ranges.push_back(range);
    }
    // The formats go in before the lines are made, because bold text is wider and moves the
    // breaks.
    layout.setFormats(ranges);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    // createLine() returns an invalid line once the text is used up, so a short snippet takes
    // fewer lines. Text beyond the third line gets no line and is not drawn.
    for (int lines = 0; lines < 3; ++lines) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        // A very narrow row can leave a width of zero or less after the margins, hence the minimum
        // of 1.
        line.setLineWidth(std::max(1, width));
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    // Rounded up so that a fractional height, say 47.25, reserves 48 pixels and the last line
    // isn't clipped.
    return int(std::ceil(y));
}

// Remembers the answer for the last width asked, since a layout may ask for the same width many
// times and each answer needs a full text layout.
int ReaderSearchResultRowView::heightForWidth(int width) const {
    if (width != cachedWidth_) {
        QTextLayout layout;
        const int snippet = layoutSnippet(layout, width - kTextLeft - kTextRight);
        // The 4s are the space above the caption, between caption and snippet, and below;
        // paintEvent() uses the same offsets. A caption of 14 and a snippet of 48 give 4 + 14 + 4
        // + 48 + 4 = 74.
        cachedHeight_ = 4 + QFontMetrics(captionFont()).height() + 4 + snippet + 4;
        cachedWidth_ = width;
    }
    return cachedHeight_;
}

// 280 is just the preferred width; the height is the one that belongs to it.
QSize ReaderSearchResultRowView::sizeHint() const { return {280, heightForWidth(280)}; }

QSize ReaderSearchResultRowView::minimumSizeHint() const {
    // The caption and one line of snippet: no width makes a row shorter.
    return {kTextLeft + kTextRight, 4 + QFontMetrics(captionFont()).height() + 4 + QFontMetrics(snippetFont()).height() + 4};
}

void ReaderSearchResultRowView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (current_) {
        painter.fillRect(rect(), accent(palette(), 0.12));
        QPainterPath bar;
        // A bar 3 wide, inset by 4 at the top and bottom: in a row 74 high it is 66 tall.
        bar.addRoundedRect(QRectF(0, 4, 3, height() - 8), 1.5, 1.5);
        painter.fillPath(bar, palette().color(QPalette::Highlight));
    }
    const int textWidth = width() - kTextLeft - kTextRight;
    const QFont caption = captionFont();
    const QFontMetrics captionMetrics(caption);
    painter.setFont(caption);
    painter.setPen(palette().color(QPalette::PlaceholderText));
    const int pageWidth = captionMetrics.horizontalAdvance(pageText_);
    painter.drawText(QRect(kTextLeft, 4, textWidth, captionMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter, pageText_);
    if (!chapter_.isEmpty()) {
        // The chapter follows the page text after a gap of 6. In a row 280 wide the text width is
        // 280 - 13 - 8 = 259; a page text of 40 puts the chapter at 13 + 40 + 6 = 59 with 213
        // pixels left.
        const int left = kTextLeft + pageWidth + 6;
        const QString chapter = captionMetrics.elidedText(chapter_, Qt::ElideRight, std::max(0, textWidth - pageWidth - 6));
        painter.drawText(QRect(left, 4, std::max(0, textWidth - pageWidth - 6), captionMetrics.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, chapter);
    }
    QTextLayout layout;
    layoutSnippet(layout, textWidth);
    // The match's format sets a weight and a background but no text colour, so the whole snippet
    // is drawn with this pen.
    painter.setPen(palette().color(QPalette::WindowText));
    layout.draw(&painter, QPointF(kTextLeft, 4 + captionMetrics.height() + 4));
}

ReaderSearchResultsView::ReaderSearchResultsView(ReaderSearchResultsActions actions, std::function<bool()> reducesMotion,
                                                 QWidget* parent)
    : QWidget(parent), actions_(std::move(actions)), reducesMotion_(std::move(reducesMotion)) {
    setObjectName("reader-search-results");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    auto* headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(14, 12, 14, 12);
    headerColumn->setSpacing(6);
    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    count_ = new QLabel(header);
    count_->setTextFormat(Qt::PlainText);
    count_->setWordWrap(true);
    count_->setObjectName("reader-search-results-count");
    count_->setFont(scaled(font(), 1.1, QFont::DemiBold));
    top->addWidget(count_, 1);
    auto* close = new QPushButton(ql("閉じる"), header);
    close->setFlat(true);
    setAccessibility(close, "reader-search-results-close");
    top->addWidget(close, 0, Qt::AlignTop);
    headerColumn->addLayout(top);
    note_ = new ReaderSearchSourceNote(header);
    headerColumn->addWidget(note_);
    returnButton_ = new ElidedPushButton(header);
    returnButton_->setFlat(true);
    returnButton_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    returnButton_->setIcon(readerIcon("arrow.uturn.backward"));
    returnButton_->setObjectName("reader-search-return-to-origin");
    returnButton_->setStyleSheet("text-align: left;");
    headerColumn->addWidget(returnButton_);
    column->addWidget(header);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);

    list_ = new QScrollArea(this);
    list_->setObjectName("reader-search-results-list");
    list_->setFrameShape(QFrame::NoFrame);
    list_->setWidgetResizable(true);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    column->addWidget(list_, 1);

    // A long list gets its rows as it is scrolled towards its end, and a
    // panel made taller fills its new room.
    connect(list_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        auto* bar = list_->verticalScrollBar();
        if (value >= bar->maximum() - list_->viewport()->height()) {
            appendRows(kRowsAtATime);
            fillViewport();
        }
    });
    list_->viewport()->installEventFilter(this);
    connect(close, &QPushButton::clicked, this, [this] {
        if (actions_.close) actions_.close();
    });
    connect(returnButton_, &QPushButton::clicked, this, [this] {
        if (actions_.returnToOrigin) actions_.returnToOrigin();
    });
}

// Null for a hit whose row has not been made yet, so callers must check.
ReaderSearchResultRowView* ReaderSearchResultsView::row(std::int64_t hitIndex) const {
    auto found = rows_.find(hitIndex);
    return found == rows_.end() ? nullptr : found->second.data();
}

// The rows shown from `shown` are those of `next` too (which row is current
// aside): copies of one list, or equal row for row as far as `shown` has made
// them (the rest `next` makes when they are reached).
static bool sameRows(const ReaderSearchResultList& shown, const ReaderSearchResultList& next) {
    if (shown.shares(next)) return true;
    // Comparing the sizes first also keeps next.at(i) in range below.
    if (shown.size() != next.size()) return false;
    for (std::size_t i = 0; i < shown.madeCount(); ++i) {
        const auto& a = shown.at(i);
        const auto& b = next.at(i);
        const auto& x = a.row;
        const auto& y = b.row;
        // Covers what a row or its group title displays. A new displayed field has to be compared
        // here too, or a change in it would leave the old row on screen.
        if (a.beginsGroup != b.beginsGroup || a.groupTitle != b.groupTitle || x.hitIndex != y.hitIndex ||
            x.pageNumber != y.pageNumber || x.pageLabel != y.pageLabel || x.printedPageLabel != y.printedPageLabel ||
            x.chapterTitle != y.chapterTitle || x.snippet != y.snippet)
            return false;
    }
    return true;
}

void ReaderSearchResultsView::setContent(ReaderSearchResultsContent content) {
    // Both comparisons need the old content_, so they come before the move. The source counts as
    // well as the rows because appendRows() decides by it whether rows show their chapter.
    const bool rebuild = !rowsHolder_ || content.source != content_.source || !sameRows(content_.rows, content.rows);
    const bool currentChanged = content.currentHitIndex != content_.currentHitIndex;
    content_ = std::move(content);
    count_->setText(qs(localizedFormat("「%@」%lld件", {content_.query, content_.hitCount})));
    note_->setSource(content_.source);
    returnButton_->setVisible(content_.originDescription.has_value());
    if (content_.originDescription) {
        // The constructor made this button an ElidedPushButton, so the cast holds.
        static_cast<ElidedPushButton*>(returnButton_)
            ->setFullText(qs(localizedFormat("検索の前の位置に戻る（%@）", {*content_.originDescription})));
    }
    if (rebuild) {
        rebuildRows();
    } else {
        // The rows are kept, but the new current hit may lie past those made so far; they are
        // extended first, and the loop then moves the mark.
        appendRowsThroughCurrent();
        for (const auto& [index, view] : rows_) {
            const bool current = index == content_.currentHitIndex;
            if (view && view->isCurrent() != current) view->setCurrent(current);
        }
    }
    // Before the first centring the scroll is left to showEvent(). New content with the same
    // current index does not move the list.
    if (centredOnce_ && currentChanged) centreCurrentRow(false);
}

void ReaderSearchResultsView::rebuildRows() {
    auto* holder = new QWidget;
    holder->setObjectName("reader-search-results-rows");
    column_ = new QVBoxLayout(holder);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    column_->addStretch(1);
    rows_.clear();
    nextRow_ = 0;
    list_->setWidget(holder);  // the old rows go with the old holder
    rowsHolder_ = holder;
    appendRows(kRowsAtATime);
    appendRowsThroughCurrent();
    fillViewport();
}

int ReaderSearchResultsView::rowsHeight() const {
    if (!column_) return 0;
    const int width = list_->viewport()->width();
    const int height = column_->hasHeightForWidth() ? column_->heightForWidth(width) : -1;
    return height >= 0 ? height : column_->sizeHint().height();
}

void ReaderSearchResultsView::fillViewport() {
    // The rows made reach half a viewport below the one shown, so that the
    // list can be scrolled, and scrolling it makes the next ones; a panel
    // taller than a batch of rows would otherwise never get a scroll bar.
    const auto* bar = list_->verticalScrollBar();
    const int viewport = list_->viewport()->height();
    const int wanted = std::max(bar->value(), 0) + viewport + viewport / 2;
    while (column_ && nextRow_ < content_.rows.size() && rowsHeight() < wanted) appendRows(kRowsAtATime);
}

bool ReaderSearchResultsView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_->viewport() && event->type() == QEvent::Resize) fillViewport();
    return QWidget::eventFilter(watched, event);
}

void ReaderSearchResultsView::appendRowsThroughCurrent() {
    // The rows come in hit order: the current one is among the first
    // (index + 1) rows.
    const auto wanted = content_.currentHitIndex + 1 + kRowsAtATime / 2;
    // The half batch on top leaves rows below the current one, so it can be centred. With a batch
    // of 100 and 100 rows made, index 130 wants 130 + 1 + 50 = 181 and adds 81; index 20 wants 71
    // and adds none.
    if (wanted > static_cast<std::int64_t>(rows_.size())) appendRows(wanted - static_cast<std::int64_t>(rows_.size()));
}

// Continues from nextRow_ and stops after `count` rows or at the end of the list. Group titles are
// added on the way and do not use up the count.
void ReaderSearchResultsView::appendRows(std::int64_t count) {
    // There is no column until rebuildRows() has run, and the scroll bar can call here before
    // that.
    if (!column_) return;
    // Semantic hits come by relevance, so neighbours may belong to different chapters and the row
    // names its own.
    const bool semantic = content_.source == ReaderSearchResultSource::semantic;
    // Before the stretch that keeps the rows at the top; shown at once, so
    // that the list lays them out before it centres one of them.
    const auto add = [this](QWidget* widget) {
        // The stretch is the last item, so count() - 1 is its index: with three rows and the
        // stretch, the new widget goes in at 3 and the stretch moves to 4.
        column_->insertWidget(column_->count() - 1, widget);
        widget->show();
    };
    for (; count > 0 && nextRow_ < content_.rows.size(); ++nextRow_, --count) {
        const auto& entry = content_.rows.at(nextRow_);
        if (entry.beginsGroup && entry.groupTitle) {
            auto* title = new QLabel(qs(*entry.groupTitle), rowsHolder_);
            title->setTextFormat(Qt::PlainText);
            title->setObjectName("reader-search-results-section");
            title->setContentsMargins(14, 8, 14, 4);
            title->setFont(scaled(font(), 0.9, QFont::DemiBold));
            QFontMetrics metrics(title->font());
            // An unwrapped label asks for the full width of its text; the cut at 400 pixels bounds
            // that for a long title. It is measured in the title's font, so the font is set first.
            title->setText(metrics.elidedText(title->text(), Qt::ElideRight, 400));
            add(title);
        }
        const auto& r = entry.row;
        auto* view = new ReaderSearchResultRowView(r, semantic, rowsHolder_);
        // currentHitIndex has the last word over the row's own isCurrent, which sameRows() leaves
        // out of its comparison.
        view->setCurrent(r.hitIndex == content_.currentHitIndex);
        // Captures the index by value, since the entry belongs to content_ and a later
        // setContent() replaces that.
        connect(view, &QAbstractButton::clicked, this, [this, index = r.hitIndex] {
            if (actions_.select) actions_.select(index);
        });
        rows_[r.hitIndex] = view;
        add(view);
    }
}

void ReaderSearchResultsView::centreCurrentRow(bool instant) {
    auto* current = row(content_.currentHitIndex);
    if (!current || !rowsHolder_) return;
    // Rows laid out already keep their places; a fresh list is laid out
    // first, and the rows made just now for the current one with it: the
    // holder takes their height at once (the scroll area would give it when
    // it next handles its layout, so the scroll bar's range would be the old
    // rows' and the new ones squeezed to nothing).
    if (auto* layout = rowsHolder_->layout()) {
        const int height = std::max(rowsHeight(), list_->viewport()->height());
        if (rowsHolder_->height() < height) rowsHolder_->resize(list_->viewport()->width(), height);
        layout->activate();
    }
    auto* bar = list_->verticalScrollBar();
    const int centre = current->mapTo(rowsHolder_, QPoint(0, current->height() / 2)).y();
    const int target = std::clamp(centre - list_->viewport()->height() / 2, bar->minimum(), bar->maximum());
    const bool animated = !instant && !(reducesMotion_ && reducesMotion_());
    lastScrollAnimated_ = animated;
    if (!animated) {
        bar->setValue(target);
        return;
    }
    auto* animation = new QPropertyAnimation(bar, "value", this);
    animation->setDuration(250);
    animation->setEndValue(target);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void ReaderSearchResultsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (centredOnce_) return;
    // Opening centres the current row at once, once the rows are laid out.
    QTimer::singleShot(0, this, [this] {
        // Set when the timer runs and not when it is started, so a setContent() in between doesn't
        // begin an animated scroll before the opening one. The timer is tied to this view and is
        // dropped if the view is destroyed first.
        centredOnce_ = true;
        centreCurrentRow(true);
    });
}

} // namespace tomelet
