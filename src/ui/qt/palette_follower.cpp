/*
 * Keeps colours that are derived from a palette in step with it, and works out colours that stay
 * legible on their ground. An event filter reruns a callback at the widget's palette changes; the
 * secondary text is built on that, taking the placeholder colour from the parent and correcting it
 * against the ground blended from the widgets behind. For buttons the style's own bevel is painted
 * off screen and its least favourable pixel becomes the ground. Legibility is measured by WCAG's
 * relative luminance and contrast ratio.
 */
#include "ui/qt/palette_follower.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tomelet {

namespace {

// Parented to the widget it filters, so it is deleted with that widget and needs no other owner.
class PaletteFollower final : public QObject {
public:
    PaletteFollower(QWidget* widget, std::function<void()> apply) : QObject(widget), apply_(std::move(apply)) {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // What `apply` sets on the widget changes its palette too: once.
        if (event->type() == QEvent::PaletteChange && !applying_) {
            // setPalette delivers its PaletteChange before it returns, so a callback that sets the
            // palette comes back here while the flag is up. Without the flag the two could
            // recurse.
            applying_ = true;
            apply_();
            applying_ = false;
        }
        // The widget must still get the event to restyle itself.
        return false;
    }

private:
    std::function<void()> apply_;
    bool applying_ = false;
};

double luminance(const QColor& c) {
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// Symmetric in its arguments: 1 for equal colours, 21 for black and white, which is (1 + 0.05) /
// (0 + 0.05).
double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace

QColor readableColor(QColor colour, QColor ground, double ratio) {
    colour.setAlpha(255);
    ground.setAlpha(255);
    // White and black contrast equally with a luminance near 0.179, where both reach about 4.58,
    // so this picks the end that can go further and the default 4.5 is within reach on either
    // side.
    const QColor towards = luminance(ground) < 0.18 ? QColor(Qt::white) : QColor(Qt::black);
    QColor mixed = colour;
    // Each step mixes from the original colour, 5% further, so step 20 is pure white or black. A
    // ratio out of reach ends there.
    for (int step = 1; step <= 20 && contrast(mixed, ground) < ratio; ++step) {
        const double t = step / 20.0;
        mixed = QColor::fromRgbF(float(colour.redF() + (towards.redF() - colour.redF()) * t),
                                 float(colour.greenF() + (towards.greenF() - colour.greenF()) * t),
                                 float(colour.blueF() + (towards.blueF() - colour.blueF()) * t));
    }
    return mixed;
}

QColor readableOnPaintedFace(const QAbstractButton& button, QColor colour, QPalette::ColorGroup group, double ratio) {
    const QSize size = button.size().expandedTo(button.sizeHint()).expandedTo(QSize(48, 24));
    // The palette's Button colour is the first candidate, so there is a ground even if no painted
    // pixel contrasts less.
    QColor worst = button.palette().color(group, QPalette::Button);
    double worstContrast = contrast(colour, worst);
    for (const bool hovered : {false, true}) {
        QStyleOptionButton option;
        option.initFrom(&button);
        option.rect = QRect(QPoint(0, 0), size);
        option.palette.setCurrentColorGroup(group);
        option.state |= QStyle::State_Enabled | QStyle::State_Raised;
        if (group == QPalette::Active) option.state |= QStyle::State_Active;
        else option.state &= ~QStyle::State_Active;
        if (hovered) option.state |= QStyle::State_MouseOver;
        else option.state &= ~QStyle::State_MouseOver;
        // initFrom takes over the button's present state, so focus and the like are cleared to
        // keep them out of the sample.
        option.state &= ~(QStyle::State_HasFocus | QStyle::State_Sunken);
        QImage face(size, QImage::Format_ARGB32_Premultiplied);
        // A style may leave parts of the bevel unpainted; the window's colour shows through there.
        face.fill(button.palette().color(group, QPalette::Window));
        {
            QPainter painter(&face);
            button.style()->drawControl(QStyle::CE_PushButtonBevel, &option, &painter, &button);
        }
        // Where the label stands: inside the frame, across the middle rows.
        const QRect label = button.style()->subElementRect(QStyle::SE_PushButtonContents, &option, &button);
        // A label 24 rows high loses 24 / 4 = 6 at the top and bottom, leaving the middle 12.
        const QRect area = label.adjusted(2, label.height() / 4, -2, -label.height() / 4).intersected(face.rect());
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                const QColor pixel = face.pixelColor(x, y);
                const double c = contrast(colour, pixel);
                if (c < worstContrast) worst = pixel, worstContrast = c;
            }
        }
    }
    return readableColor(colour, worst, ratio);
}

QColor groundOf(const QWidget* widget) {
    std::vector<QColor> layers;
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        const QColor c = w->palette().color(QPalette::Window);
        layers.push_back(c);
        if (c.alpha() == 255 || w->isWindow()) break;
    }
    if (layers.empty()) return QApplication::palette().color(QPalette::Window);
    QColor ground = layers.back();
    ground.setAlpha(255);
    // Blends from the outermost layer inwards: white at alpha 0.5 over black gives mid grey.
    for (auto it = layers.rbegin() + 1; it != layers.rend(); ++it) {
        const double a = it->alphaF();
        ground = QColor::fromRgbF(float(ground.redF() * (1 - a) + it->redF() * a),
                                  float(ground.greenF() * (1 - a) + it->greenF() * a),
                                  float(ground.blueF() * (1 - a) + it->blueF() * a));
    }
    return ground;
}

void followPalette(QWidget* widget, std::function<void()> apply) {
    if (!widget || !apply) return;
    apply();
    new PaletteFollower(widget, std::move(apply));
}

void followSecondaryText(QWidget* widget) {
    followPalette(widget, [widget] {
        const QWidget* parent = widget->parentWidget();
        const QPalette around = parent ? parent->palette() : QApplication::palette();
        // Only the text's role is the widget's own: the others still come from its window.
        QPalette palette = widget->palette();
        const QColor secondary =
            readableColor(around.color(QPalette::PlaceholderText), parent ? groundOf(parent) : around.color(QPalette::Window));
        palette.setColor(QPalette::WindowText, secondary);
        palette.setColor(QPalette::Text, secondary);
        widget->setPalette(palette);
    });
}

} // namespace tomelet
