/*
 * Builds and paints the small shelf widgets from Qt layouts, with fonts, colours and symbols taken
 * from the library palette helpers. The continue-reading card and the offline banner get their
 * content once, in their constructors, while the series row is built empty and filled by set(),
 * which may be called again for another group. The card and the series row let mouse events pass
 * through, so a surrounding control can handle the clicks. The chip handles its own clicks and
 * paints itself entirely, so its size hint and its paint code must agree on margins and symbol
 * size.
 */
#include "ui/library/shelf_pieces.h"

#include "library/library_accessible_names.h"
#include "platform/core/localization.h"
#include "ui/library/book_card.h"
#include "ui/library/book_cover_view.h"
#include "ui/library/library_palette.h"
#include "ui/library/wrapped_label.h"
#include "ui/qt/accessibility.h"

#include <QBoxLayout>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>

#include <cmath>

namespace tomelet {

namespace {

QString localizedText(std::string_view japanese) { return QString::fromStdString(localized(japanese)); }

// The format is fixed to plain text because QLabel otherwise guesses, and a text with tags in it
// would be rendered as markup. The label has no parent yet; the layout it is added to gives it
// one.
QLabel* plainLabel(const QString& shown, const QFont& font, const QColor& colour) {
    auto* label = new QLabel(shown);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    setTextColour(label, colour);
    return label;
}

QLabel* symbolLabel(const char* name, const QColor& colour, int side) {
    auto* label = new QLabel;
    label->setPixmap(librarySymbolPixmap(name, colour, side));
    label->setFixedSize(side, side);
    return label;
}

// Opens its own painter on the widget, so it may only be called from that widget's paintEvent and
// not while another painter is active there.
void fillRounded(QWidget* widget, const QColor& colour, double radius) {
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawRoundedRect(QRectF(widget->rect()), radius, radius);
}

} // namespace

// The arrangement is chosen once from the current text size, so a later change of that size needs
// a new card.
ContinueReadingCard::ContinueReadingCard(const Book& book, const BookReadingSummary& summary, QWidget* parent)
    : QWidget(parent), stacked_(libraryUsesAccessibilityTextSize()) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The cast gives both branches a common type; the two layout pointers would not convert to
    // each other in the conditional.
    QBoxLayout* layout = stacked_ ? static_cast<QBoxLayout*>(new QVBoxLayout(this)) : new QHBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(stacked_ ? 10 : 14);

    auto* cover = new BookCoverView(book, true);
    cover->setFixedSize(52, 72);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(libraryPalette::thumbnailShadow());
    shadow->setBlurRadius(12);
    shadow->setOffset(0, 3);
    cover->setGraphicsEffect(shadow);
    layout->addWidget(cover, 0, stacked_ ? Qt::AlignLeft : (Qt::AlignLeft | Qt::AlignVCenter));

    auto* texts = new QVBoxLayout;
    texts->setSpacing(5);
    texts->addWidget(plainLabel(localizedText("続きを読む"), libraryFont(LibraryTextStyle::caption, true), libraryPalette::accent()));
    auto* title = new WrappedLabel;
    title->setTextFont(libraryFont(LibraryTextStyle::headline));
    // Stacked, 0 lifts the line limit, so a long title is shown whole at accessibility text sizes;
    // side by side it stops after two lines.
    title->setMaxLines(stacked_ ? 0 : 2);
    title->setColour(libraryPalette::primaryText());
    title->setText(QString::fromStdString(book.title));
    texts->addWidget(title);
    // Without a page number no label is made and pageLine_ stays null, which pageLine() reports as
    // nullopt.
    if (summary.pageNumber) {
        QFont digits = libraryFont(LibraryTextStyle::caption);
        digits.setFamilies({QStringLiteral("monospace")});
        // Page 12 of 240 at 5 percent gives "12 / 240ページ · 5%"; the doubled percent sign in the
        // format prints a single one.
        const QString line = QString::fromStdString(localizedFormat(
            "%lld / %lldページ · %lld%%", {*summary.pageNumber, book.pageCount, summary.percent}));
        pageLine_ = plainLabel(line, digits, libraryPalette::primaryText());
        texts->addWidget(pageLine_);
    }
    auto* bar = new QProgressBar;
    bar->setRange(0, 100);
    // QProgressBar ignores a value outside its range, so the bar only moves for 0 to 100.
    bar->setValue(static_cast<int>(summary.percent));
    bar->setTextVisible(false);
    bar->setFixedHeight(4);
    bar->setMaximumWidth(260);
    // The groove colour is written with its alpha (HexArgb), since the plain name() would drop it
    // and paint the tint opaque.
    bar->setStyleSheet(QStringLiteral("QProgressBar{border:none;border-radius:2px;background:%1;}"
                                      "QProgressBar::chunk{border-radius:2px;background:%2;}")
                           .arg(libraryPalette::tint(0.12).name(QColor::HexArgb), libraryPalette::accent().name()));
    // Aligned, so its width limit doesn't narrow the whole column.
    bar->setMinimumWidth(260);
    texts->addWidget(bar, 0, Qt::AlignLeft);
    layout->addLayout(texts, stacked_ ? 0 : 1);
    if (!stacked_) {
        layout->addSpacing(8);
        // The chevron is as tall as a line of callout text, so it grows with the text size.
        const int side = QFontMetrics(libraryFont(LibraryTextStyle::callout)).height();
        layout->addWidget(symbolLabel("chevron.right", libraryPalette::secondaryText(), side));
    }
    // The card carries one spoken name for its whole content, in place of separate labels to step
    // through.
    setAccessibleName(QString::fromStdString(continueReadingAccessibleName(book, summary)));
}

std::optional<QString> ContinueReadingCard::pageLine() const {
    if (!pageLine_) return std::nullopt;
    return pageLine_->text();
}

void ContinueReadingCard::paintEvent(QPaintEvent*) { fillRounded(this, libraryPalette::tint(0.05), 12); }

// The chip is checkable only so that isChecked() can hold the selected look; nextCheckState() does
// nothing, so a click leaves the state alone. The font is picked from isSelected here, so a later
// setChecked() would change the colours but not the font.
LibraryChip::LibraryChip(const QString& title, std::optional<QString> systemImage, bool isSelected,
                         std::function<void()> action, QWidget* parent)
    : QPushButton(parent), title_(title), systemImage_(std::move(systemImage)) {
    setCheckable(true);
    setChecked(isSelected);
    setCursor(Qt::PointingHandCursor);
    setFont(libraryFont(LibraryTextStyle::caption, isSelected));
    setAccessibleName(title);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QPushButton::clicked, this, [action = std::move(action)] {
        // Calling an empty std::function would throw, so a chip without an action simply ignores
        // the click.
        if (action) action();
    });
}

// The 24 pixels are the two side margins of 11 used in paintEvent() plus 2 to spare. With a title
// 57.3 wide and a font height of 16, the width is 58 + 24 = 82, or 82 + 16 + 5 = 103 with a
// symbol, and the height is 16 + 12 = 28. The width stops at 260, and longer titles are elided
// when painted.
QSize LibraryChip::sizeHint() const {
    const QFontMetrics metrics(font());
    // Rounded up with a pixel to spare, so a title's fractional width never elides it.
    int width = static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(title_))) + 24;
    if (systemImage_) width += metrics.height() + 5;
    return {std::min(width, 260), metrics.height() + 12};
}

void LibraryChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool selected = isChecked();
    const QRectF frame(rect());
    painter.setPen(Qt::NoPen);
    painter.setBrush(selected ? libraryPalette::accent() : libraryPalette::tint(0.07));
    // A radius of half the height turns the short sides into half circles, which makes the
    // capsule.
    painter.drawRoundedRect(frame, frame.height() / 2, frame.height() / 2);
    const QColor colour = selected ? libraryPalette::onAccent() : libraryPalette::primaryText();
    const QFontMetrics metrics(font());
    // These margins and the symbol's side plus 5 below are counted in sizeHint(); change them
    // together or titles get cut.
    QRect inner = rect().adjusted(11, 6, -11, -6);
    if (systemImage_) {
        const int side = metrics.height();
        // The temporary Latin-1 bytes live until the end of this whole statement, so the pointer
        // is still valid while the symbol is painted.
        librarySymbol(systemImage_->toLatin1().constData(), colour)
            .paint(&painter, QRect(inner.left(), inner.top() + (inner.height() - side) / 2, side, side));
        // Moves only the left edge, so the room left for the title shrinks by the symbol and its
        // gap.
        inner.setLeft(inner.left() + side + 5);
    }
    painter.setPen(colour);
    painter.setFont(font());
    painter.drawText(inner, Qt::AlignVCenter | Qt::AlignLeft, metrics.elidedText(title_, Qt::ElideRight, inner.width()));
}

// The cover starts with an empty Book as a placeholder, and title and count are blank until set()
// is called.
SeriesListRow::SeriesListRow(QWidget* parent)
    : QWidget(parent), cover_(new BookCoverView(Book{}, true)), title_(new WrappedLabel),
      count_(plainLabel({}, libraryFont(LibraryTextStyle::caption), libraryPalette::secondaryText())), symbol_(nullptr) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(14);
    cover_->setFixedSize(46, 64);
    row->addWidget(cover_);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    title_->setTextFont(libraryFont(LibraryTextStyle::callout, true));
    title_->setMaxLines(2);
    texts->addWidget(title_);
    texts->addWidget(count_);
    // The labels were added to the column before it had a widget; attaching it to the row makes
    // them children of this widget.
    row->addLayout(texts);
    // The stretch takes the spare width, which keeps the symbol at the right edge however short
    // the title is.
    row->addStretch(1);
    row->addSpacing(8);
    symbol_ = symbolLabel("square.stack", libraryPalette::secondaryText(),
                          QFontMetrics(libraryFont(LibraryTextStyle::callout)).height());
    row->addWidget(symbol_);
}

void SeriesListRow::set(const LibrarySeriesGroup& group) {
    const Book* coverBook = group.coverBook();
    // A hidden cover gives up its place in the row, so the texts move left. The hidden view keeps
    // its previous book, which is replaced before it matters by the next group that has a cover.
    cover_->setVisible(coverBook != nullptr);
    if (coverBook) cover_->setBook(*coverBook);
    title_->setText(QString::fromStdString(group.title));
    // Colours are applied on each call, so refilling a row also picks up what the palette returns
    // at that moment.
    title_->setColour(libraryPalette::primaryText());
    count_->setText(QString::fromStdString(seriesCountText(group)));
    setTextColour(count_, libraryPalette::secondaryText());
    setAccessibleName(QString::fromStdString(seriesAccessibleName(group)));
}

// Asks isHidden() and not isVisible(), which would also be false while the row itself is not on
// screen.
bool SeriesListRow::showsCover() const { return !cover_->isHidden(); }

OfflineLibraryBanner::OfflineLibraryBanner(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(10);
    const QFont heading = libraryFont(LibraryTextStyle::callout, true);
    // Aligned to the top and sized to the heading's line, so the symbol stays beside the heading
    // when the detail wraps.
    row->addWidget(symbolLabel("wifi.slash", libraryPalette::warning(), QFontMetrics(heading).height()), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(plainLabel(localizedText("オフライン"), heading, libraryPalette::primaryText()));
    auto* detail = plainLabel(localizedText("前回の本棚を表示しています。「この端末に保存済み」の本は、通信なしで読めます。"),
                              libraryFont(LibraryTextStyle::caption), libraryPalette::secondaryText());
    detail->setWordWrap(true);
    texts->addWidget(detail);
    row->addLayout(texts, 1);
    // Heading and detail are joined into one name, so a screen reader can speak the notice as a
    // whole.
    setAccessibility(this, QStringLiteral("offline-library-banner"),
                     localizedText("オフライン") + QStringLiteral("、") + detail->text());
}

void OfflineLibraryBanner::paintEvent(QPaintEvent*) {
    QColor fill = libraryPalette::warning();
    // At 12 percent opacity the warning colour only tints what lies behind the banner, and the
    // texts stay readable.
    fill.setAlphaF(0.12f);
    fillRounded(this, fill, 10);
}

} // namespace tomelet
