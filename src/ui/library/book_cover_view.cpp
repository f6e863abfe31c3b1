/*
 * Paints book covers in two layers: artwork drawn by BookCoverView itself, and a child widget
 * above it for the image behind the cover URL. setBook() creates, redirects or removes that child;
 * its change signal triggers a repaint, and paintEvent() then decides whether the symbol and title
 * are still needed. The free painting functions keep no state, so other views can use them with
 * their own painter. The loading dependencies are shared by the whole process and are read when a
 * view creates its image widget, so they should be set before that.
 */
#include "ui/library/book_cover_view.h"

#include "ui/library/library_palette.h"
#include "ui/shell/authenticated_remote_image.h"

#include <QLinearGradient>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace tomelet {

namespace {

// Built on first use and returned as a mutable reference, so the setter and the getter below work
// on the same object.
AuthenticatedImageLoader::Dependencies& coverLoading() {
    static AuthenticatedImageLoader::Dependencies dependencies{nullptr, nullptr, {}};
    return dependencies;
}

constexpr double kCoverRadius = 7;

// Lines of `text` wrapped to `width` in `font`, centred; at most `maxLines`,
// the last one elided when the text needs more.
struct WrappedText {
    std::vector<QString> lines;
    bool fits = true;
};

// Lays out the whole text even past maxLines, since the full line count decides `fits`. With six
// lines and a limit of four, `fits` is false and four lines come back, the fourth elided.
WrappedText wrap(const QString& text, const QFont& font, double width, int maxLines) {
    WrappedText out;
    QTextLayout layout(text, font);
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    std::vector<std::pair<int, int>> ranges;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        // The width has to be set first: it decides how much text the line takes, and so the range
        // stored next.
        line.setLineWidth(width);
        ranges.emplace_back(line.textStart(), line.textLength());
    }
    layout.endLayout();
    out.fits = static_cast<int>(ranges.size()) <= maxLines;
    const auto shown = std::min<std::size_t>(ranges.size(), static_cast<std::size_t>(maxLines));
    for (std::size_t i = 0; i < shown; ++i) {
        // The space at a wrap would otherwise count towards the width and push the centred line
        // off the middle.
        QString piece = text.mid(ranges[i].first, ranges[i].second).trimmed();
        if (!out.fits && i + 1 == shown) {
            // Elides everything from the start of this line to the end of the text. The line's own
            // piece already fits the width, so eliding that alone would show no sign of the
            // missing rest.
            piece = QFontMetricsF(font).elidedText(text.mid(ranges[i].first), Qt::ElideRight, width);
        }
        out.lines.push_back(piece);
    }
    return out;
}

// The face of a book without an image: the symbol, and (not compact) the
// title in up to four lines, shrinking to 70 % before it is elided.
void paintGeneratedFace(QPainter& painter, const QRectF& frame, const Book& book, bool compact) {
    const BookCoverArt art = BookCoverArt::forBookID(book.id);
    const QColor symbolColour = coverSymbolColor(art);
    if (compact) {
        // A frame of 32 × 44 gives min(32, 44, 18) × 0.9 = 16.2; one only 10 wide gives 9, so the
        // symbol stays inside small frames.
        const double side = std::min({frame.width(), frame.height(), 18.0}) * 0.9;
        QRectF box(0, 0, side, side);
        box.moveCenter(frame.center());
        librarySymbol("book.closed.fill", symbolColour).paint(&painter, box.toAlignedRect());
        return;
    }
    QRectF inner = frame.adjusted(12, 12, -12, -12);
    // Keeps the text clear of the paper style's left band. On a cover 180 wide the band ends at
    // 21.6 and the text area starts at 12 + 14 = 26; symbol and title centre in what remains, 7 to
    // the right of the cover's middle.
    if (art == BookCoverArt::paper) inner.setLeft(inner.left() + 14);
    const QFont symbolFont = libraryFont(LibraryTextStyle::title2);
    const double symbolSide = QFontMetricsF(symbolFont).height();
    const QString title = QString::fromStdString(book.title);
    QFont titleFont = libraryFont(LibraryTextStyle::headline);
    // The font must be sized in points: pointSizeF() returns -1 for one sized in pixels, and the
    // scaling below would have no base.
    const double fullSize = titleFont.pointSizeF();
    WrappedText text;
    // Tries seven sizes from 100 % down to 70 %. The small tolerance lets the last step run
    // although repeated subtraction may land just under 0.7. If no size fits, the font and the
    // elided lines of the last try are kept.
    for (double factor = 1.0; factor >= 0.7 - 1e-9; factor -= 0.05) {
        titleFont.setPointSizeF(fullSize * factor);
        text = wrap(title, titleFont, inner.width(), 4);
        if (text.fits) break;
    }
    const QFontMetricsF metrics(titleFont);
    const double textHeight = title.isEmpty() ? 0 : metrics.height() * double(text.lines.size());
    // Symbol, gap of 8 and title are centred as one block. A symbol of 26 and three lines of 18
    // make 26 + 8 + 54 = 88, so the block starts 44 above the centre. Without a title the gap goes
    // too and the symbol sits in the middle.
    const double total = symbolSide + (title.isEmpty() ? 0 : 8 + textHeight);
    double y = inner.center().y() - total / 2;
    QRectF symbolBox(0, 0, symbolSide, symbolSide);
    symbolBox.moveCenter(QPointF(inner.center().x(), y + symbolSide / 2));
    librarySymbol("book.closed.fill", symbolColour).paint(&painter, symbolBox.toAlignedRect());
    if (title.isEmpty()) return;
    y += symbolSide + 8;
    painter.setFont(titleFont);
    painter.setPen(art == BookCoverArt::paper ? libraryPalette::ink() : QColor(Qt::white));
    for (const auto& line : text.lines) {
        painter.drawText(QRectF(inner.left(), y, inner.width(), metrics.height()), Qt::AlignHCenter | Qt::AlignVCenter,
                         line);
        y += metrics.height();
    }
}

} // namespace

void setLibraryCoverLoading(AuthenticatedImageLoader::Dependencies dependencies) {
    coverLoading() = std::move(dependencies);
}
const AuthenticatedImageLoader::Dependencies& libraryCoverLoading() { return coverLoading(); }

// A new updatedAt changes the key even when the URL stays the same, and setBook() takes that as a
// reason to load the image again.
std::string coverCacheKey(const Book& book) { return book.id + ":" + book.updatedAt; }

QColor coverSymbolColor(BookCoverArt art) {
    if (art == BookCoverArt::paper) return libraryPalette::ember();
    QColor colour = libraryPalette::paper();
    colour.setAlphaF(0.6f);
    return colour;
}

QPainterPath coverShape(const QRectF& frame, double radius) {
    QPainterPath path;
    path.addRoundedRect(frame, radius, radius);
    return path;
}

// Fills square corners; rounding is left to the caller's clip. The bands take 12 % of a side but
// at least 4: a paper cover 180 wide gets 21.6, one 30 wide gets 4 instead of 3.6.
void paintBookCoverArtwork(QPainter& painter, const QRectF& frame, BookCoverArt art) {
    const double w = frame.width();
    const double h = frame.height();
    switch (art) {
    case BookCoverArt::ember: {
        QLinearGradient gradient(frame.topLeft(), frame.bottomLeft());
        gradient.setColorAt(0, libraryPalette::ember());
        gradient.setColorAt(1, libraryPalette::emberDeep());
        painter.fillRect(frame, gradient);
        break;
    }
    case BookCoverArt::paper:
        painter.fillRect(frame, libraryPalette::paper());
        painter.fillRect(QRectF(frame.left(), frame.top(), std::max(0.12 * w, 4.0), h), libraryPalette::emberBright());
        break;
    case BookCoverArt::back: {
        painter.fillRect(frame, libraryPalette::emberDeep());
        const double band = std::max(0.12 * h, 4.0);
        painter.fillRect(QRectF(frame.left(), frame.top(), w, band), libraryPalette::emberBright());
        QColor line = libraryPalette::paper();
        line.setAlphaF(0.7f);
        painter.fillRect(QRectF(frame.left(), frame.top() + band, w, 1.5), line);
        break;
    }
    }
}

void paintPaperHairline(QPainter& painter, const QRectF& frame, BookCoverArt art, double radius) {
    if (art != BookCoverArt::paper) return;
    QColor colour = libraryPalette::ink();
    colour.setAlphaF(0.14f);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour, 1));
    painter.setBrush(Qt::NoBrush);
    // A pen of width 1 is centred on its path, so the inset of half a unit keeps the whole stroke
    // inside the frame.
    painter.drawRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    painter.restore();
}

BookCoverArtwork::BookCoverArtwork(BookCoverArt art, QWidget* parent) : QWidget(parent), art_(art) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void BookCoverArtwork::setArt(BookCoverArt art) {
    art_ = art;
    update();
}

void BookCoverArtwork::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintBookCoverArtwork(painter, QRectF(rect()), art_);
}

CoverImageFill::CoverImageFill(const QPixmap& pixmap, double radius, QWidget* parent)
    : QWidget(parent), pixmap_(pixmap), radius_(radius) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void CoverImageFill::paintEvent(QPaintEvent*) {
    if (pixmap_.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF frame(rect());
    painter.setClipPath(coverShape(frame, radius_));
    // Scales until both sides are covered: a 600 × 600 image in a 180 × 250 frame becomes 250 ×
    // 250, and the clip cuts 35 off the left and the right.
    const QSizeF scaled = QSizeF(pixmap_.size()).scaled(frame.size(), Qt::KeepAspectRatioByExpanding);
    QRectF target(QPointF(0, 0), scaled);
    target.moveCenter(frame.center());
    painter.drawPixmap(target, pixmap_, QRectF(pixmap_.rect()));
}

BookCoverView::BookCoverView(const Book& book, bool compact, QWidget* parent) : QWidget(parent), compact_(compact) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setBook(book);
}

void BookCoverView::setBook(const Book& book) {
    // Must be worked out before book_ is overwritten. If URL and key are unchanged the image is
    // left alone, so setting the same book again doesn't restart loading.
    const bool sameImage = image_ && book.coverUrl == book_.coverUrl && coverCacheKey(book) == coverCacheKey(book_);
    book_ = book;
    if (!book_.coverUrl) {
        // A cover URL that went away shows the generated cover at once.
        if (image_) {
            // The connection is dropped before the image is deleted, so nothing it emits on its
            // way out reaches this view.
            imageChanged_ = {};
            delete image_;
            image_ = nullptr;
        }
    } else if (!image_) {
        // The first function makes the widget for a loaded pixmap, the second the one shown
        // without it. That one is empty so the face painted by this view stays visible beneath.
        image_ = new AuthenticatedRemoteImage(
            *book_.coverUrl, coverCacheKey(book_),
            [](const QPixmap& pixmap) { return new CoverImageFill(pixmap, kCoverRadius); },
            [] {
                auto* empty = new QWidget;
                empty->setAttribute(Qt::WA_TransparentForMouseEvents);
                return empty;
            },
            this, libraryCoverLoading());
        image_->setAttribute(Qt::WA_TransparentForMouseEvents);
        imageChanged_ = image_->changed.connect([this] {
            update();
            changed.emit();
        });
        placeImage();
        // Qt keeps a child hidden when it is added to a parent already on screen; before that, the
        // child appears together with its parent.
        if (isVisible()) image_->show();
    } else if (!sameImage) {
        image_->setSource(*book_.coverUrl, coverCacheKey(book_));
    }
    update();
}

bool BookCoverView::showsImage() const { return image_ && image_->showsImage(); }
bool BookCoverView::isLoadingImage() const { return image_ && image_->isLoading(); }

// No layout manages the image, so it is placed by hand on creation and after each resize.
void BookCoverView::placeImage() {
    if (image_) image_->setGeometry(rect());
}

void BookCoverView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeImage();
}

// Runs before the child image is drawn, so the image lands on top. The artwork is painted in
// either case, but symbol and title are left out once the image shows. Restoring the painter lifts
// the clip before the hairline is drawn.
void BookCoverView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame(rect());
    const BookCoverArt art = BookCoverArt::forBookID(book_.id);
    painter.save();
    painter.setClipPath(coverShape(frame, kCoverRadius));
    paintBookCoverArtwork(painter, frame, art);
    if (!showsImage()) paintGeneratedFace(painter, frame, book_, compact_);
    painter.restore();
    // The hairline belongs to books without a cover URL only, also while an
    // image loads or after it failed.
    if (!book_.coverUrl) paintPaperHairline(painter, frame, art, kCoverRadius);
}

} // namespace tomelet
