// Covers of books on the shelf: the generated artwork of a book without a
// cover image (three styles chosen from the identifier), and the cover view
// that lays the backend's image over it once it has loaded.
#pragma once

#include "backend/authenticated_image_loader.h"
#include "library/book_cover_art.h"
#include "model/book.h"
#include "platform/core/signal.h"

#include <QColor>
#include <QPainterPath>
#include <QWidget>

class QPainter;

namespace tomelet {

class AuthenticatedRemoteImage;

// Where cover images come from: the shared API client and cover cache
// unless set (tests point it at their own backend and cache).
void setLibraryCoverLoading(AuthenticatedImageLoader::Dependencies dependencies);
const AuthenticatedImageLoader::Dependencies& libraryCoverLoading();

// The cover book's image key: id ":" updatedAt.
std::string coverCacheKey(const Book& book);

// The colour of the book symbol on a style: opaque ember on paper, paper at
// 60 % on ember and back.
QColor coverSymbolColor(BookCoverArt art);
// Fills `frame` with the style's drawing.
void paintBookCoverArtwork(QPainter& painter, const QRectF& frame, BookCoverArt art);
// The paper style's 1-point border inside a rounded rectangle; nothing for
// the other styles.
void paintPaperHairline(QPainter& painter, const QRectF& frame, BookCoverArt art, double radius);
// The rounded rectangle every cover is clipped to.
QPainterPath coverShape(const QRectF& frame, double radius);

// The generated artwork alone, filling its frame.
class BookCoverArtwork final : public QWidget {
public:
    explicit BookCoverArtwork(BookCoverArt art, QWidget* parent = nullptr);
    void setArt(BookCoverArt art);
    BookCoverArt art() const { return art_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    BookCoverArt art_;
};

// A book's cover at the size its parent gives it: the generated face (the
// symbol, and at full size the title) until the cover image has loaded,
// and for good when there is no image or it can't be had.
class BookCoverView final : public QWidget {
public:
    BookCoverView(const Book& book, bool compact, QWidget* parent = nullptr);

    void setBook(const Book& book);
    const Book& book() const { return book_; }
    bool compact() const { return compact_; }
    // The loaded image is shown (not the generated face).
    bool showsImage() const;
    // The image of the book's cover URL is loading.
    bool isLoadingImage() const;
    // Emitted when the image starts or ends loading.
    Signal<> changed;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeImage();

    Book book_;
    bool compact_;
    AuthenticatedRemoteImage* image_ = nullptr;
    Connection imageChanged_;
};

// A widget drawing a pixmap scaled to fill its frame (aspect kept, overflow
// cut off) inside a rounded rectangle.
class CoverImageFill final : public QWidget {
public:
    CoverImageFill(const QPixmap& pixmap, double radius, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap pixmap_;
    double radius_;
};

} // namespace tomelet
