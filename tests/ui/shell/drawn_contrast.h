// Contrast as a screenshot shows it: the ratio of two colours' relative
// luminance, and how far the most distinct pixel of an area of a grab stands
// out from the colour that covers most of it (what lies behind a control's
// text or icon).
#pragma once

#include <QColor>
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

} // namespace tomelet::testing
