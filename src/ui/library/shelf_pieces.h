// The small views around the shelf: the card offering the book to read on,
// the capsule chip of the filter and collection bars, the list row of a
// series and the notice shown while the shelf is the offline copy.
#pragma once

#include "library/book_reading_summary.h"
#include "library/library_series.h"
#include "model/book.h"

#include <QPushButton>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QProgressBar;

namespace tomelet {

class BookCoverView;
class WrappedLabel;

class ContinueReadingCard final : public QWidget {
public:
    ContinueReadingCard(const Book& book, const BookReadingSummary& summary, QWidget* parent = nullptr);
    // "12 / 240ページ · 5%", or none without a page.
    std::optional<QString> pageLine() const;
    bool isStacked() const { return stacked_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* pageLine_ = nullptr;
    bool stacked_ = false;
};

// A capsule button; selected, it is checked and drawn in the accent colour.
// The caller decides the selection; a click only runs the action.
class LibraryChip final : public QPushButton {
public:
    LibraryChip(const QString& title, std::optional<QString> systemImage, bool isSelected,
                std::function<void()> action, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    // A chip never gets narrower than its title: the rows scroll instead.
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void nextCheckState() override {}

private:
    QString title_;
    std::optional<QString> systemImage_;
};

class SeriesListRow final : public QWidget {
public:
    explicit SeriesListRow(QWidget* parent = nullptr);
    void set(const LibrarySeriesGroup& group);
    bool showsCover() const;

private:
    BookCoverView* cover_;
    WrappedLabel* title_;
    QLabel* count_;
    QLabel* symbol_;
};

class OfflineLibraryBanner final : public QWidget {
public:
    explicit OfflineLibraryBanner(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace tomelet
