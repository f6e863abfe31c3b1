// The page bar's four controls laid out by ReaderPageBarLayout: a QLayout that
// asks each child for its size, hands the numbers to the pure layout and
// applies the frames it returns. With other than four items nothing is placed
// and the height is 0.
#pragma once

#include "reader/reader_page_bar_layout.h"

#include <QLayout>

#include <vector>

namespace tomelet {

class ReaderPageBarWidgetLayout : public QLayout {
public:
    explicit ReaderPageBarWidgetLayout(QWidget* parent = nullptr, ReaderPageBarLayout layout = ReaderPageBarLayout());
    ~ReaderPageBarWidgetLayout() override;

    const ReaderPageBarLayout& layout() const { return layout_; }

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }

    // Whether the last placement put everything in one row.
    bool placedInOneRow() const { return oneRow_; }

private:
    std::vector<ReaderPageBarLayout::Child> children() const;

    ReaderPageBarLayout layout_;
    std::vector<QLayoutItem*> items_;
    bool oneRow_ = true;
};

} // namespace tomelet
