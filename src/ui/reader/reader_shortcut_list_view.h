// The list of the reader's keyboard shortcuts shown in the shortcuts window:
// one section per group with its heading, a row per shortcut (title, then the
// keys in a monospaced font that screen readers speak as words), and under
// the page shortcuts the arrow and Escape rows and a note on right-bound
// books. Rows stack title over keys at large text sizes. The shell owns the
// window around it.
#pragma once

#include "platform/core/signal.h"
#include "reader/reader_shortcut.h"
#include "ui/qt/appearance.h"

#include <QScrollArea>

class QLabel;
class QVBoxLayout;

namespace tomelet {

class ReaderShortcutListView : public QScrollArea {
public:
    // Text scale at and above which rows stack.
    static constexpr double kStackedTextScale = 1.5;

    explicit ReaderShortcutListView(Appearance& appearance = Appearance::shared(), QWidget* parent = nullptr);

    // The row widget of a shortcut or extra row id; null when there is none.
    QWidget* row(const QString& id) const;
    // The section heading of a group.
    QLabel* heading(ReaderShortcut::Group group) const;
    // Whether rows currently stack title over keys.
    bool stacksRows() const { return stacked_; }

private:
    void rebuild();
    QWidget* makeRow(const ReaderShortcutListRow& row, const QColor& keysColor);

    Appearance& appearance_;
    Connection appearanceConnection_;
    bool stacked_ = false;
};

} // namespace tomelet
