/*
 * Draws a series as a stack: two coloured sheets behind a front cover, a count badge on the cover
 * and a caption line below. The front cover paints artwork chosen by a key and lays a remote image
 * over it when the book has a cover URL; the image's changed signal calls refresh(), which
 * switches the spinner and repaints. Both set() methods can be called again on the same widget,
 * and the image child is then created, redirected or deleted to suit.
 */
#include "ui/library/series_stack_card.h"

#include "library/book_cover_art.h"
#include "library/library_accessible_names.h"
#include "ui/library/activity_indicator.h"
#include "ui/library/book_card.h"
#include "ui/library/book_cover_view.h"
#include "ui/library/library_palette.h"
#include "ui/shell/authenticated_remote_image.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace tomelet {

SeriesCoverFront::SeriesCoverFront(double radius, bool symbol, int spinnerDiameter, QWidget* parent)
    : QWidget(parent), radius_(radius), symbol_(symbol), spinner_(new ActivityIndicator(spinnerDiameter, this)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    spinner_->hide();
}

// The book may be null: the artwork is then painted from artKey alone, and an image left from an
// earlier book is removed.
void SeriesCoverFront::set(const Book* coverBook, const std::string& artKey) {
    artKey_ = artKey;
    hasCoverURL_ = coverBook && coverBook->coverUrl;
    if (!hasCoverURL_) {
        if (image_) {
            // Disconnected before the image is deleted, so it can't call refresh() on its way out.
            imageChanged_ = {};
            delete image_;
            image_ = nullptr;
        }
    } else if (!image_) {
        image_ = new AuthenticatedRemoteImage(
            *coverBook->coverUrl, coverCacheKey(*coverBook),
            [this](const QPixmap& pixmap) { return new CoverImageFill(pixmap, radius_); },
            [] {
                auto* empty = new QWidget;
                empty->setAttribute(Qt::WA_TransparentForMouseEvents);
                return empty;
            },
            this, libraryCoverLoading());
        image_->setAttribute(Qt::WA_TransparentForMouseEvents);
        image_->setGeometry(rect());
        imageChanged_ = image_->changed.connect([this] { refresh(); });
        // Qt keeps a child added to a visible parent hidden until it is shown; otherwise the
        // parent's own show brings it up.
        if (isVisible()) image_->show();
        // The spinner is the older child and would lie under the image.
        spinner_->raise();
    } else {
        image_->setSource(*coverBook->coverUrl, coverCacheKey(*coverBook));
    }
    refresh();
}

bool SeriesCoverFront::showsImage() const { return image_ && image_->showsImage(); }
// isHidden() reads the widget's own flag, so the answer also holds before the window is on screen,
// when isVisible() would be false.
bool SeriesCoverFront::showsSpinner() const { return !spinner_->isHidden(); }
bool SeriesCoverFront::showsSymbol() const { return symbol_ && !showsImage() && !showsSpinner(); }

// The spinner stands only while a load runs; once it ended without an image
// the artwork shows as for a book without a cover.
void SeriesCoverFront::refresh() {
    spinner_->setVisible(image_ && image_->isLoading() && !image_->showsImage());
    update();
}

void SeriesCoverFront::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (image_) image_->setGeometry(rect());
    spinner_->move((width() - spinner_->width()) / 2, (height() - spinner_->height()) / 2);
}

void SeriesCoverFront::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame(rect());
    const BookCoverArt art = BookCoverArt::forBookID(artKey_);
    // The clip is for the artwork alone; restore() drops it before the symbol and the hairline are
    // drawn.
    painter.save();
    painter.setClipPath(coverShape(frame, radius_));
    paintBookCoverArtwork(painter, frame, art);
    painter.restore();
    if (showsImage()) return;
    if (showsSymbol()) {
        QRectF box(0, 0, 45, 45);
        box.moveCenter(frame.center());
        librarySymbol("books.vertical.fill", coverSymbolColor(art)).paint(&painter, box.toAlignedRect());
    }
    paintPaperHairline(painter, frame, art, radius_);
}

SeriesStackCard::SeriesStackCard(QWidget* parent)
    : QWidget(parent), box_(new QWidget), front_(new SeriesCoverFront(7, true, 24)), badge_(new QLabel),
      caption_(new QLabel) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedWidth(180);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(9);
    box_->setFixedSize(180, 250);
    // The back and middle sheets are painted by this card behind the box.
    front_->setParent(box_);
    // Sits in the lower left corner of the 180 by 250 box, leaving 10 pixels above and to the
    // right where the sheets show.
    front_->setGeometry(0, 10, 170, 240);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(libraryPalette::coverShadow());
    shadow->setBlurRadius(24);
    shadow->setOffset(0, 7);
    box_->setGraphicsEffect(shadow);
    badge_->setParent(front_);
    badge_->setTextFormat(Qt::PlainText);
    badge_->setAlignment(Qt::AlignCenter);
    QFont badgeFont = libraryFont(LibraryTextStyle::caption, true);
    badgeFont.setWeight(QFont::Bold);
    badge_->setFont(badgeFont);
    column->addWidget(box_);
    auto* captionRow = new QHBoxLayout;
    captionRow->setSpacing(6);
    caption_->setTextFormat(Qt::PlainText);
    caption_->setFont(libraryFont(LibraryTextStyle::caption));
    captionRow->addWidget(caption_, 1);
    captionRow->addSpacing(4);
    auto* symbol = new QLabel;
    // As tall as a caption line, so the symbol doesn't ask for a higher row than preferredHeight()
    // counts on.
    const int side = QFontMetrics(caption_->font()).height();
    symbol->setPixmap(librarySymbolPixmap("square.stack", libraryPalette::secondaryText(), side));
    captionRow->addWidget(symbol);
    column->addLayout(captionRow);
    column->addStretch(1);

    // The sheets behind the front cover live in the box as painted layers.
    class Sheets final : public QWidget {
    public:
        using QWidget::QWidget;

    protected:
        void paintEvent(QPaintEvent*) override {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            const QRectF box(rect());
            painter.setBrush(libraryPalette::emberDeep());
            // The back sheet spans x 10 to 180 and y 0 to 240, the middle one 5 to 175 and 5 to
            // 245, the front cover 0 to 170 and 10 to 250: three sheets of 170 by 240, each 5
            // pixels further left and down.
            painter.drawRoundedRect(box.adjusted(10, 0, 0, -10), 7, 7);
            painter.setBrush(libraryPalette::emberBright());
            painter.drawRoundedRect(box.adjusted(5, 5, -5, -5), 7, 7);
        }
    };
    auto* sheets = new Sheets(box_);
    sheets->setGeometry(0, 0, 180, 250);
    // Made after the front cover, so it has to be lowered to lie behind it.
    sheets->lower();
}

int SeriesStackCard::preferredHeight() {
    // Box, column spacing, caption line and 2 more: a caption height of 15 gives 276. The first
    // two must match the constructor's values.
    return 250 + 9 + QFontMetrics(libraryFont(LibraryTextStyle::caption)).height() + 2;
}

void SeriesStackCard::set(const LibrarySeriesGroup& group) {
    const Book* coverBook = group.coverBook();
    front_->set(coverBook, coverBook ? coverBook->id : group.id);
    badge_->setText(QString::number(group.books.size()));
    badge_->setStyleSheet(QStringLiteral("QLabel{color:white;background:rgba(0,0,0,184);"
                                         "border:1px solid rgba(255,255,255,89);border-radius:%1px;padding:4px 8px;}")
                              .arg(QFontMetrics(badge_->font()).height() / 2 + 4));
    // The size follows from the text and style just set, and the position from the size: a badge
    // 30 wide goes to x = 170 - 6 - 30 = 134.
    badge_->adjustSize();
    badge_->move(front_->width() - 6 - badge_->width(), 6);
    // front_->set() may have just added an image child on top of the badge.
    badge_->raise();
    caption_->setText(QString::fromStdString(seriesCountText(group)));
    setTextColour(caption_, libraryPalette::secondaryText());
    setAccessibleName(QString::fromStdString(seriesAccessibleName(group)));
}

QString SeriesStackCard::badgeText() const { return badge_->text(); }

void SeriesStackCard::paintEvent(QPaintEvent*) {}

} // namespace tomelet
