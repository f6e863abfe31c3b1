// One entry of the notebook's list: a flat button that paints the kind icon,
// the page, the quote, the note and a bookmark's label, and opens the entry
// when clicked. The list makes rows only near its viewport and hands them
// from entry to entry as it scrolls, so every row has the same height: the
// quote and the note share a budget of lines and are cut with an ellipsis,
// the whole text staying in the tool tip and the accessible name.
#pragma once

#include "annotations/reader_notebook.h"

#include <QAbstractButton>

#include <cstddef>
#include <functional>

namespace tomelet {

class ReaderNotebookRow : public QAbstractButton {
public:
    // Lines of the callout font that the quote, the note and a bookmark's
    // label share in one row.
    static constexpr int kTextLines = 3;

    explicit ReaderNotebookRow(QWidget* parent = nullptr);

    // Shows `item` (entry `index` of the list) with its page text.
    void bind(std::size_t index, const ReaderNotebookItem& item, const QString& pageDescription);
    std::size_t index() const { return index_; }
    const ReaderNotebookItem& item() const { return item_; }

    // The height of every row for the base font `font`.
    static int rowHeight(const QFont& font);
    // What the row says, for screen readers and the tool tip.
    static QString describe(const ReaderNotebookItem& item, const QString& pageDescription);

    QSize sizeHint() const override;

    // The list's keyboard focus: the rows are reused while scrolling, so
    // their order among the window's widgets is not the list's. Moves the
    // focus from this row by `step` entries, out of the list at its ends for
    // Tab (`tab`); true when the focus moved.
    std::function<bool(ReaderNotebookRow& from, int step, bool tab)> moveFocus;
    // Tab or Backtab (`forward` false) brought the focus into the list here.
    std::function<void(ReaderNotebookRow& row, bool forward)> enteredByTab;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    std::size_t index_ = 0;
    ReaderNotebookItem item_;
    QString page_;
};

} // namespace tomelet
