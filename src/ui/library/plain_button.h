// Buttons without the platform's bezel: the label widgets inside draw the
// look; the button adds only a faint tint while pressed and a focus ring.
#pragma once

#include <QPushButton>

namespace tomelet {

// Paints the pressed tint and focus ring of a plain button.
void paintPlainButton(QAbstractButton& button, double radius);

class PlainButton : public QPushButton {
public:
    explicit PlainButton(QWidget* parent = nullptr);
    // Corner radius of the pressed tint and focus ring.
    void setRadius(double radius) { radius_ = radius; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double radius_ = 8;
};

} // namespace tomelet
