// The page bar's middle and its last line: the page indicator (page or
// spread, the printed page, a place for the page-grid button), the page
// slider, and the reading-progress line. Each shows what the window hands it
// and reports the reader's moves through callbacks; the window wires them to
// its store.
//
// Main actor (the GUI thread) only.
#pragma once

#include <QLabel>
#include <QPointer>
#include <QSlider>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class QHBoxLayout;

namespace tomelet {

class ReaderPageIndicator : public QWidget {
public:
    explicit ReaderPageIndicator(QWidget* parent = nullptr);

    // "12 / 240" or "12–13 / 240"; the printed page label ("12–13") or none.
    void showPages(const std::string& pages, const std::optional<std::string>& printed, bool previewing);
    // The page-grid button's place, after the texts; null empties it.
    void setGridButton(QWidget* button);
    QWidget* gridButton() const { return gridButton_; }
    QLabel* pagesLabel() const { return pages_; }
    // Null while the book has no printed numbers apart from its pages.
    QLabel* printedLabel() const { return printed_->isHidden() ? nullptr : printed_; }
    bool isPreviewing() const { return previewing_; }
    // Called on a click anywhere in the indicator.
    std::function<void()> onClick;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyColors();

    QHBoxLayout* layout_ = nullptr;
    QLabel* pages_ = nullptr;
    QLabel* printed_ = nullptr;
    QPointer<QWidget> gridButton_;
    bool previewing_ = false;
};

class ReaderPageSlider : public QSlider {
public:
    explicit ReaderPageSlider(QWidget* parent = nullptr);

    // Range 1 … max(count, 1) at `page`; a book bound on the right runs
    // from right to left. Sets nothing the reader is dragging.
    void showPage(std::int64_t page, std::int64_t count, bool bindsOnRight);
    // The page of a value the reader set: the nearest whole page, halves away from zero.
    static std::int64_t pageOfValue(double value);

    std::function<void()> onScrubBegan;
    std::function<void(std::int64_t)> onScrub;
    std::function<void()> onScrubEnded;

private:
    bool syncing_ = false;
};

// One line that shrinks to three quarters of its font size before it cuts
// its text short.
class ReaderShrinkingLabel : public QLabel {
public:
    explicit ReaderShrinkingLabel(QWidget* parent = nullptr);
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;
    // The point size the text is drawn at in the current width.
    double drawnPointSize() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace tomelet
