// A series on the shelf's grid: three stacked sheets with the cover book in
// front, the count badge and the caption "シリーズ · 全n冊". A passive view;
// the shelf wraps it in the button that opens the series sheet.
#pragma once

#include "library/library_series.h"
#include "platform/core/signal.h"

#include <QWidget>

class QLabel;

namespace tomelet {

class ActivityIndicator;
class AuthenticatedRemoteImage;
class CoverFront;

// The front of a stacked series cover or a volume thumbnail: the generated
// artwork, the cover image over it once loaded, a spinner only while it
// loads. A load that ended without an image leaves the artwork (and the
// symbol, when asked for) as if the book had no cover.
class SeriesCoverFront final : public QWidget {
public:
    // `symbol`: draw "books.vertical.fill" (size 45) when no image shows.
    SeriesCoverFront(double radius, bool symbol, int spinnerDiameter, QWidget* parent = nullptr);
    // The cover book (none for an empty group) and the key of the artwork.
    void set(const Book* coverBook, const std::string& artKey);
    bool showsImage() const;
    bool showsSpinner() const;
    bool showsSymbol() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();

    double radius_;
    bool symbol_;
    std::string artKey_;
    bool hasCoverURL_ = false;
    AuthenticatedRemoteImage* image_ = nullptr;
    ActivityIndicator* spinner_;
    Connection imageChanged_;
};

class SeriesStackCard final : public QWidget {
public:
    explicit SeriesStackCard(QWidget* parent = nullptr);
    void set(const LibrarySeriesGroup& group);
    SeriesCoverFront* front() const { return front_; }
    QString badgeText() const;
    static int preferredHeight();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* box_;
    SeriesCoverFront* front_;
    QLabel* badge_;
    QLabel* caption_;
};

} // namespace tomelet
