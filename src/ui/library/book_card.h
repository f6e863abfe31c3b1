// A book on the shelf: the grid card and the list row, with the one-line
// reading or processing status and the badge of the copy on this computer.
// Passive views: the shelf wraps them in its links and menus. Each can be
// given another book, so the lazy shelf reuses them while scrolling.
#pragma once

#include "library/book_reading_summary.h"
#include "library/shelf_presentation.h"
#include "model/book.h"

#include <QWidget>

class QLabel;
class QProgressBar;
class QGraphicsOpacityEffect;

namespace tomelet {

class ActivityIndicator;
class BookCoverView;
class WrappedLabel;

class BookProgressLabel final : public QWidget {
public:
    explicit BookProgressLabel(QWidget* parent = nullptr);
    void set(const Book& book, const BookReadingSummary& summary);
    // The text shown ("未読 · 12ページ", "42%", "読了", "要確認", "処理中").
    QString text() const;
    // The bar's value while reading; none otherwise.
    std::optional<int> barValue() const;

private:
    QLabel* icon_;
    QProgressBar* bar_;
    QLabel* text_;
};

class BookDeviceBadge final : public QWidget {
public:
    explicit BookDeviceBadge(QWidget* parent = nullptr);
    void set(BookDeviceState state, bool showsText);
    BookDeviceState state() const { return state_; }

private:
    BookDeviceState state_ = BookDeviceState::notOnDevice;
    QLabel* icon_;
    ActivityIndicator* spinner_;
    QLabel* text_;
};

// The grid card: cover 180 × 250, title, authors, status and badge.
class BookCard final : public QWidget {
public:
    explicit BookCard(QWidget* parent = nullptr);
    void set(const Book& book, const BookReadingSummary& summary, BookDeviceState deviceState, bool isOffline);
    bool isDimmed() const;
    BookCoverView* cover() const { return cover_; }
    WrappedLabel* titleLabel() const { return title_; }
    // The height a card needs for the current text size.
    static int preferredHeight();

private:
    BookCoverView* cover_;
    QLabel* check_;
    WrappedLabel* title_;
    QLabel* authors_;
    BookProgressLabel* progress_;
    BookDeviceBadge* badge_;
    QGraphicsOpacityEffect* dim_;
};

// The list row: small cover, texts at most 220 points wide, badge with text.
class BookListRow final : public QWidget {
public:
    explicit BookListRow(QWidget* parent = nullptr);
    void set(const Book& book, const BookReadingSummary& summary, BookDeviceState deviceState, bool isOffline);
    bool isDimmed() const;
    static int preferredHeight();

private:
    BookCoverView* cover_;
    WrappedLabel* title_;
    QLabel* authors_;
    BookProgressLabel* progress_;
    BookDeviceBadge* badge_;
    QGraphicsOpacityEffect* dim_;
};

// Symbol and colour helpers shared by the shelf's small views.
QPixmap librarySymbolPixmap(const char* name, const QColor& colour, int side);

} // namespace tomelet
