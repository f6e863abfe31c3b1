// A plain panel painted as a rounded rectangle in a faint tint of the
// library's ink: the list's background, a row of the series sheet.
#pragma once

#include <QWidget>

namespace tomelet {

class TintedPanel final : public QWidget {
public:
    TintedPanel(double tint, qreal radius, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double tint_;
    qreal radius_;
};

} // namespace tomelet
