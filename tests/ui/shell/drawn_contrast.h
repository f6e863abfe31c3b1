// Contrast as a screenshot shows it: the ratio of two colours' relative
// luminance, and how far the most distinct pixel of an area of a grab stands
// out from the colour that covers most of it (what lies behind a control's
// text or icon).
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QRect>

#include <algorithm>
#include <cmath>
#include <map>

namespace tomelet::testing {

inline double luminance(QColor c) {
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

inline double contrast(QColor a, QColor b) {
    double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

inline double drawnContrast(const QImage& image, QRect area) {
    area = area.intersected(image.rect());
    if (area.isEmpty()) return 0;
    std::map<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) ++counts[image.pixel(x, y) | 0xFF000000u];
    QRgb ground = 0;
    int most = -1;
    for (auto [rgb, n] : counts)
        if (n > most) ground = rgb, most = n;
    double best = 1;
    for (auto [rgb, n] : counts) best = std::max(best, contrast(QColor(rgb), QColor(ground)));
    return best;
}

// The most distinct pixel of `area` against a given `ground`.
inline double contrastAgainst(const QImage& image, QRect area, QColor ground) {
    area = area.intersected(image.rect());
    double best = 1;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) best = std::max(best, contrast(QColor(image.pixel(x, y)), ground));
    return best;
}

// A button's label as a reader sees it, whatever the machine's font
// rendering: drawn by its style in `font` (large and bold, so its strokes
// have cores of full coverage), each pixel of the label against the same
// pixel of the face drawn without it; the most distinct is a core's, the
// label's own colour on the face under it. Leaves the button as it was.
inline double labelContrast(QAbstractButton& button, const QFont& font) {
    const QFont before = button.font();
    const QSize minimum = button.minimumSize(), maximum = button.maximumSize();
    button.setFont(font);
    button.adjustSize();
    button.setFixedSize(button.size());
    const QImage labelled = button.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QString text = button.text();
    button.setText(QString());
    const QImage face = button.grab().toImage().convertToFormat(QImage::Format_RGB32);
    button.setText(text);
    button.setMinimumSize(minimum);
    button.setMaximumSize(maximum);
    button.setFont(before);
    button.adjustSize();
    if (labelled.size() != face.size()) return 0;
    double best = 1;
    for (int y = 0; y < face.height(); ++y)
        for (int x = 0; x < face.width(); ++x)
            if (labelled.pixel(x, y) != face.pixel(x, y))
                best = std::max(best, contrast(QColor(labelled.pixel(x, y)), QColor(face.pixel(x, y))));
    return best;
}

} // namespace tomelet::testing
