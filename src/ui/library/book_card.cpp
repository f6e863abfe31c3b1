/*
 * Presents one book on the shelf either as an upright card or as a list row, both built from the
 * same cover, progress label and device badge. Constructors create the widgets and layouts once,
 * with an empty book; set() then fills in a book and may be called again whenever the cell is
 * reused. For that reason each set() writes both outcomes of a choice, shown or hidden, dimmed or
 * not, so nothing remains from the previous book. Symbols go through a shared pixmap cache, which
 * keeps rebinding cheap. The preferredHeight() methods repeat the constructors' sizes and spacings
 * as sums and have to change together with them.
 */
#include "ui/library/book_card.h"

#include "library/library_accessible_names.h"
#include "model/processing_results.h"
#include "platform/core/localization.h"
#include "ui/library/activity_indicator.h"
#include "ui/library/book_cover_view.h"
#include "ui/library/library_palette.h"
#include "ui/library/wrapped_label.h"
#include "ui/qt/accessibility.h"

#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmapCache>
#include <QProgressBar>
#include <QVBoxLayout>

namespace tomelet {

namespace {

QString localizedText(std::string_view japanese) { return QString::fromStdString(localized(japanese)); }

// The badge shows its spinner in place of the symbol while downloading, so the default symbol
// serves the remaining states.
const char* deviceSymbol(BookDeviceState state) {
    switch (state) {
    case BookDeviceState::onDevice: return "checkmark.icloud";
    case BookDeviceState::failed: return "exclamationmark.icloud";
    default: return "icloud";
    }
}

// Unlike the symbol, this colour is also used while downloading, for the badge's text.
QColor deviceColour(BookDeviceState state) {
    switch (state) {
    case BookDeviceState::onDevice: return libraryPalette::green();
    case BookDeviceState::failed: return libraryPalette::warning();
    default: return libraryPalette::secondaryText();
    }
}

// Called on each set() that shows the bar, not once at construction, so a changed palette also
// reaches a reused cell.
void styleBar(QProgressBar* bar) {
    bar->setRange(0, 100);
    bar->setTextVisible(false);
    bar->setFixedHeight(4);
    QColor track = libraryPalette::tint(0.12);
    // The track colour is written with its alpha channel, which a plain name() would drop; the
    // chunk colour is written without one.
    const QString style = QStringLiteral("QProgressBar{border:none;border-radius:2px;background:%1;}"
                                         "QProgressBar::chunk{border-radius:2px;background:%2;}")
                              .arg(track.name(QColor::HexArgb), libraryPalette::accent().name());
    // A style sheet is costly to apply; a reused cell mostly keeps its own.
    if (bar->styleSheet() != style) bar->setStyleSheet(style);
}

QLabel* captionLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(libraryFont(LibraryTextStyle::caption));
    return label;
}

// Returns the same cover it was given, not a wrapper. The blur radius is twice the `radius` passed
// in, so the card's 12 becomes 24.
QWidget* coverWithShadow(BookCoverView* cover, const QColor& shadow, double radius, double dy, QWidget* parent) {
    auto* effect = new QGraphicsDropShadowEffect(parent);
    effect->setColor(shadow);
    effect->setBlurRadius(radius * 2);
    effect->setOffset(0, dy);
    cover->setGraphicsEffect(effect);
    return cover;
}

} // namespace

QPixmap librarySymbolPixmap(const char* name, const QColor& colour, int side) {
    // Drawn from SVG once per name, colour and size: cells ask again on
    // every rebinding while the shelf scrolls.
    const QString key = QStringLiteral("tomelet-symbol:%1:%2:%3")
                            .arg(QLatin1String(name), colour.name(QColor::HexArgb))
                            .arg(side);
    QPixmap pixmap;
    // The cache may drop entries at any time, so a miss is normal and just draws the symbol again.
    if (QPixmapCache::find(key, &pixmap)) return pixmap;
    pixmap = librarySymbol(name, colour).pixmap(side, side);
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

BookProgressLabel::BookProgressLabel(QWidget* parent)
    : QWidget(parent), icon_(new QLabel(this)), bar_(new QProgressBar(this)), text_(captionLabel(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    // set() addresses the text by its index 2 in this row, so adding or reordering widgets here
    // must be matched there.
    row->addWidget(icon_);
    row->addWidget(bar_, 1);
    row->addWidget(text_);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// Chooses the appearance in two stages: the book's status first, and the reading state only when
// that status is "ready". The branches just fill local variables; the widgets are updated together
// at the end, so a symbol, bar or colour from an earlier book can't linger.
void BookProgressLabel::set(const Book& book, const BookReadingSummary& summary) {
    setObjectName(QString::fromStdString("book-progress-" + book.id));
    QColor colour = libraryPalette::secondaryText();
    const char* symbol = nullptr;
    bool showsBar = false;
    QString shown;
    QFont font = libraryFont(LibraryTextStyle::caption);
    if (book.status == "ready") {
        switch (summary.state) {
        case BookReadingSummary::State::unread:
            shown = localizedText("未読 · ") +
                    QString::fromStdString(localizedCount("%lldページ", "page count", book.pageCount));
            break;
        case BookReadingSummary::State::reading:
            showsBar = true;
            // The value is set before styleBar() sets the range; this works on first use because
            // QProgressBar starts with the same range of 0 to 100.
            bar_->setValue(static_cast<int>(summary.percent));
            shown = QString::number(summary.percent) + QStringLiteral("%");
            // With a fixed-width font, 41% and 78% take the same width, so the bar beside them
            // keeps its length.
            font.setStyleHint(QFont::Monospace);
            font.setFamilies({QStringLiteral("monospace")});
            break;
        case BookReadingSummary::State::finished:
            shown = localizedText("読了");
            symbol = "checkmark.circle.fill";
            colour = libraryPalette::green();
            break;
        }
    } else if (bookStatusNeedsReview(book.status)) {
        shown = localizedText("要確認");
        symbol = "exclamationmark.triangle";
        colour = libraryPalette::warning();
    } else {
        shown = localizedText("処理中");
        symbol = "gearshape.2";
    }
    bar_->setVisible(showsBar);
    if (showsBar) styleBar(bar_);
    icon_->setVisible(symbol != nullptr);
    // The icon is sized from the font chosen above, so it matches the height of the text next to
    // it.
    const int side = QFontMetrics(font).height();
    if (symbol) icon_->setPixmap(librarySymbolPixmap(symbol, colour, side));
    text_->setFont(font);
    text_->setText(shown);
    setTextColour(text_, colour);
    // A label without a bar keeps its text at the leading edge.
    static_cast<QHBoxLayout*>(layout())->setStretch(2, showsBar ? 0 : 1);
}

QString BookProgressLabel::text() const { return text_->text(); }

std::optional<int> BookProgressLabel::barValue() const {
    // isHidden() reports only the bar's own flag. isVisible() would also be false while a parent
    // is not shown, and the value couldn't be read before the window opens.
    if (bar_->isHidden()) return std::nullopt;
    return bar_->value();
}

BookDeviceBadge::BookDeviceBadge(QWidget* parent)
    : QWidget(parent), icon_(new QLabel(this)), spinner_(new ActivityIndicator(10, this)), text_(captionLabel(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(spinner_);
    row->addWidget(icon_);
    row->addWidget(text_);
    // One element for assistive technologies: the state's title.
    icon_->setAccessibleName({});
    setFocusPolicy(Qt::NoFocus);
}

// The text is filled in even when it is hidden; the tooltip and accessible name then carry the
// state for a badge that shows only its icon.
void BookDeviceBadge::set(BookDeviceState state, bool showsText) {
    state_ = state;
    const QString name = QString::fromStdString(title(state));
    const QColor colour = deviceColour(state);
    const bool downloading = state == BookDeviceState::downloading;
    spinner_->setVisible(downloading);
    icon_->setVisible(!downloading);
    const int side = QFontMetrics(libraryFont(LibraryTextStyle::caption)).height();
    if (!downloading) icon_->setPixmap(librarySymbolPixmap(deviceSymbol(state), colour, side));
    text_->setVisible(showsText);
    text_->setText(name);
    setTextColour(text_, colour);
    setToolTip(name);
    setAccessibleName(name);
}

// Several children are created without a parent here and get their owner when they are added to a
// layout or to the cover block. A widget can hold only one graphics effect, so the shadow sits on
// the cover and the dimming on the whole card.
BookCard::BookCard(QWidget* parent)
    : QWidget(parent), cover_(new BookCoverView(Book{}, false)), check_(new QLabel), title_(new WrappedLabel),
      authors_(captionLabel(nullptr)), progress_(new BookProgressLabel), badge_(new BookDeviceBadge),
      dim_(new QGraphicsOpacityEffect(this)) {
    // Mouse events pass through the card and its children to the widget beneath, which has to
    // handle clicks.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedWidth(180);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    auto* coverBlock = new QWidget;
    // The 16 points below the 250-point cover leave space for its shadow, which is shifted 7
    // points down.
    coverBlock->setFixedSize(180, 250 + 16);
    cover_->setParent(coverBlock);
    cover_->setGeometry(0, 0, 180, 250);
    coverWithShadow(cover_, libraryPalette::coverShadow(), 12, 7, this);
    // Given its parent after the cover, so it stacks above it.
    check_->setParent(coverBlock);
    const int checkSide = QFontMetrics(libraryFont(LibraryTextStyle::title3)).height();
    check_->setFixedSize(checkSide, checkSide);
    // Keeps 6 points from the top and right edges: a 20-point mark lands at x = 154.
    check_->move(180 - 6 - checkSide, 6);
    check_->setPixmap(librarySymbolPixmap("checkmark.circle.fill", libraryPalette::green(), checkSide));
    column->addWidget(coverBlock);

    title_->setTextFont(libraryFont(LibraryTextStyle::callout, true));
    column->addWidget(title_);
    authors_->setFixedWidth(180);
    column->addWidget(authors_);
    auto* status = new QHBoxLayout;
    status->setSpacing(6);
    status->addWidget(progress_, 1);
    status->addSpacing(4);
    status->addWidget(badge_);
    column->addLayout(status);
    column->addStretch(1);
    // The opacity stays fixed and set() switches the effect on or off. An effect starts enabled,
    // so the card is dimmed, and isDimmed() returns true, until the first set().
    dim_->setOpacity(0.5);
    setGraphicsEffect(dim_);
}

// Adds up the column from top to bottom: cover block, title, authors and status line with the
// 6-point gaps between them, plus 4 to spare. With a title line spacing of 18 and a caption height
// of 14, two title lines give 250 + 16 + 6 + 36 + 6 + 14 + 6 + 14 + 4 = 352. The full number of
// title lines is reserved even for a short title, so cards share one height.
int BookCard::preferredHeight() {
    const int titleLines = libraryUsesAccessibilityTextSize() ? 4 : 2;
    const int title = QFontMetrics(libraryFont(LibraryTextStyle::callout, true)).lineSpacing() * titleLines;
    const int caption = QFontMetrics(libraryFont(LibraryTextStyle::caption)).height();
    return 250 + 16 + 6 + title + 6 + caption + 6 + caption + 4;
}

void BookCard::set(const Book& book, const BookReadingSummary& summary, BookDeviceState deviceState, bool isOffline) {
    cover_->setBook(book);
    check_->setVisible(summary.state == BookReadingSummary::State::finished);
    title_->setText(QString::fromStdString(book.title));
    // Set again on each rebinding, because the text size setting can change while the card lives.
    title_->setMaxLines(libraryUsesAccessibilityTextSize() ? 0 : 2);
    title_->setColour(libraryPalette::primaryText());
    const QString authors = QString::fromStdString(bookAuthorsText(book));
    // Cut to the label's fixed width of 180; the two numbers belong together.
    authors_->setText(QFontMetrics(authors_->font()).elidedText(authors, Qt::ElideRight, 180));
    setTextColour(authors_, libraryPalette::secondaryText());
    progress_->set(book, summary);
    // The card's badge shows no text; the state is spoken through the accessible name set below.
    badge_->set(deviceState, false);
    badge_->setObjectName(QString::fromStdString("device-state-" + book.id));
    dim_->setEnabled(isDimmedOnShelf(isOffline, deviceState));
    setAccessibleName(QString::fromStdString(bookAccessibleName(book, summary, deviceState)));
}

bool BookCard::isDimmed() const { return dim_->isEnabled(); }

BookListRow::BookListRow(QWidget* parent)
    : QWidget(parent), cover_(new BookCoverView(Book{}, true)), title_(new WrappedLabel), authors_(captionLabel(nullptr)),
      progress_(new BookProgressLabel), badge_(new BookDeviceBadge), dim_(new QGraphicsOpacityEffect(this)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(14);
    cover_->setFixedSize(46, 64);
    row->addWidget(cover_);
    auto* texts = new QWidget;
    // The same 220 limits the elided authors in set(), so a change here needs one there.
    texts->setMaximumWidth(220);
    auto* column = new QVBoxLayout(texts);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    title_->setTextFont(libraryFont(LibraryTextStyle::callout, true));
    // Two lines at any text size, which is what preferredHeight() counts on.
    title_->setMaxLines(2);
    column->addWidget(title_);
    column->addWidget(authors_);
    column->addWidget(progress_);
    row->addWidget(texts, 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addSpacing(8);
    row->addWidget(badge_);
    dim_->setOpacity(0.5);
    setGraphicsEffect(dim_);
}

// The taller of the cover (64) and the text column decides, plus the 8-point margins above and
// below. With a title line spacing of 18 and a caption height of 14 the texts need 36 + 4 + 14 + 4
// + 14 = 72, so the row is 88 high; smaller fonts stop at 64 + 16 = 80.
int BookListRow::preferredHeight() {
    const int title = QFontMetrics(libraryFont(LibraryTextStyle::callout, true)).lineSpacing() * 2;
    const int caption = QFontMetrics(libraryFont(LibraryTextStyle::caption)).height();
    return std::max(64, title + 4 + caption + 4 + caption) + 16;
}

// Rebinds the row as the card does, except that the title's line limit stays as constructed and
// the badge spells out its state.
void BookListRow::set(const Book& book, const BookReadingSummary& summary, BookDeviceState deviceState,
                      bool isOffline) {
    cover_->setBook(book);
    title_->setText(QString::fromStdString(book.title));
    title_->setColour(libraryPalette::primaryText());
    const QString authors = QString::fromStdString(bookAuthorsText(book));
    authors_->setText(QFontMetrics(authors_->font()).elidedText(authors, Qt::ElideRight, 220));
    setTextColour(authors_, libraryPalette::secondaryText());
    progress_->set(book, summary);
    badge_->set(deviceState, true);
    badge_->setObjectName(QString::fromStdString("device-state-" + book.id));
    // Toggles the effect instead of changing its opacity, and isDimmed() reads this same flag
    // back.
    dim_->setEnabled(isDimmedOnShelf(isOffline, deviceState));
    setAccessibleName(QString::fromStdString(bookAccessibleName(book, summary, deviceState)));
}

bool BookListRow::isDimmed() const { return dim_->isEnabled(); }

} // namespace tomelet
