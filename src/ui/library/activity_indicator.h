// A small spinning indicator of work whose length is unknown (a cover that
// is loading, a search that runs).
#pragma once

#include <QWidget>

class QTimer;

namespace tomelet {

class ActivityIndicator final : public QWidget {
public:
    // `diameter` in points: 16 for small controls, 24 for regular ones.
    explicit ActivityIndicator(int diameter = 16, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {diameter_, diameter_}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int diameter_;
    int step_ = 0;
    QTimer* timer_;
};

} // namespace tomelet
