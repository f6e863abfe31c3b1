/*
 * Recolours a bitmap pixel by pixel, giving each colour the opposite luminosity and leaving kept
 * columns alone. invertPageLightness walks the rows and asks invertLightness only for colours its
 * small table doesn't hold; that in turn shifts the channels through setLuminosity. Gray bitmaps
 * skip the colour path.
 */
#include "reader/page_lightness_inversion.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace tomelet {

namespace {

double luminosity(double r, double g, double b) { return 0.3 * r + 0.59 * g + 0.11 * b; }

// The colour blend's set-luminosity with clipping into 0…1.
void setLuminosity(double& r, double& g, double& b, double lum) {
    // The weights in luminosity add up to 1, so adding d to each channel changes the luminosity by
    // exactly d.
    double d = lum - luminosity(r, g, b);
    r += d;
    g += d;
    b += d;
    double l = luminosity(r, g, b);
    double n = std::min({r, g, b});
    double x = std::max({r, g, b});
    // Both branches pull the channels towards the gray of equal luminosity until the outlying one
    // lands on 0 or 1, which keeps the luminosity. Inputs in 0…1 spread over at most 1, so only
    // one branch can apply.
    if (n < 0) {
        double k = l - n;
        r = l + (r - l) * l / k;
        g = l + (g - l) * l / k;
        b = l + (b - l) * l / k;
    }
    if (x > 1) {
        double k = x - l;
        r = l + (r - l) * (1 - l) / k;
        g = l + (g - l) * (1 - l) / k;
        b = l + (b - l) * (1 - l) / k;
    }
}

} // namespace

void invertLightness(double& red, double& green, double& blue) {
    // Difference with white gives 1 − c, whose luminosity is 1 − lum(c); the
    // colour blend then keeps that luminosity with the original's hue and saturation.
    double lum = 1 - luminosity(red, green, blue);
    // Pure red has luminosity 0.3 and aims for 0.7: the shift gives (1.4, 0.4, 0.4), and clipping
    // gives about (1, 0.571, 0.571).
    setLuminosity(red, green, blue, lum);
    red = std::clamp(red, 0.0, 1.0);
    green = std::clamp(green, 0.0, 1.0);
    blue = std::clamp(blue, 0.0, 1.0);
}

void invertPageLightness(pdf::Bitmap& bitmap, const std::vector<PixelRegion>& kept) {
    // Pages repeat few colours: a small table of results per packed colour.
    std::array<std::uint32_t, 4096> cacheKey{};
    std::array<std::uint32_t, 4096> cacheValue{};
    // Real keys use 24 bits, so this value matches none. With zeros left in place, black (key 0,
    // slot 0) would count as cached and stay black.
    cacheKey.fill(0xFFFFFFFFu);
    const int bpp = bitmap.bytesPerPixel();
    for (int y = 0; y < bitmap.height; ++y) {
        // The kept spans of this row, as [start, end) columns.
        std::vector<std::pair<int, int>> spans;
        for (const auto& k : kept) {
            if (k.width <= 0 || k.height <= 0 || y < k.y || y >= k.y + k.height) continue;
            // Clamping to the row lets regions start left of the bitmap or end past it; y needs
            // none, as the row test above covers it.
            int a = std::clamp(k.x, 0, bitmap.width);
            int b = std::clamp(k.x + k.width, 0, bitmap.width);
            if (b > a) spans.emplace_back(a, b);
        }
        auto* row = bitmap.pixels.data() + static_cast<std::size_t>(y) * bitmap.bytesPerRow;
        for (int x = 0; x < bitmap.width; ++x) {
            bool keep = false;
            for (auto& [a, b] : spans) {
                if (x >= a && x < b) {
                    keep = true;
                    break;
                }
            }
            if (keep) continue;
            auto* p = row + static_cast<std::size_t>(x) * static_cast<std::size_t>(bpp);
            if (bitmap.format == pdf::BitmapFormat::gray8) {
                p[0] = static_cast<std::uint8_t>(255 - p[0]);
                continue;
            }
            std::uint32_t key = (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
            // The top 12 bits of the 32-bit product pick one of 4096 slots. Colours sharing a slot
            // overwrite each other, which costs a recalculation but never a wrong colour, because
            // the full key is compared.
            std::size_t slot = ((key * 2654435761u) >> 20) & 4095u;
            if (cacheKey[slot] != key) {
                double r = p[0] / 255.0, g = p[1] / 255.0, b = p[2] / 255.0;
                invertLightness(r, g, b);
                auto q = [](double v) { return std::uint32_t(std::lround(v * 255.0)); };
                cacheKey[slot] = key;
                cacheValue[slot] = (q(r) << 16) | (q(g) << 8) | q(b);
            }
            std::uint32_t v = cacheValue[slot];
            // Only the three colour bytes are written; a fourth byte, the alpha, keeps its value.
            p[0] = static_cast<std::uint8_t>(v >> 16);
            p[1] = static_cast<std::uint8_t>(v >> 8);
            p[2] = static_cast<std::uint8_t>(v);
        }
    }
}

} // namespace tomelet
