/*
 * Both directions share one flip of the vertical axis. Writing scales a rectangle by the page
 * size, measures y from the top edge instead of the bottom, and rounds to whole units. Reading
 * parses the text and undoes the scaling and the flip without rounding, so a rectangle that is
 * written and read back can shift slightly.
 */
#include "annotations/highlight_selectors.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace tomelet {

namespace {

constexpr std::string_view fragmentType = "FragmentSelector";
constexpr std::string_view valuePrefix = "xywh=";

// The floor of 1 also keeps the divisions in fragmentRects away from zero and negative sides.
double pageSide(std::int64_t side) { return side < 1 ? 1.0 : static_cast<double>(side); }

// Nearest whole number, halves away from zero. Callers pass finite page
// fractions; anything else is held inside the 64-bit range instead of
// overflowing (NaN counts as 0).
std::int64_t wholeUnits(double value) {
    double r = std::round(value);
    if (std::isnan(r)) return 0;
    // The largest 64-bit integer has no exact double and becomes 2^63, which is already out of
    // range. That is why the test is >= and not >; casting such a value would be undefined.
    constexpr double limit = 9223372036854775807.0;  // 2^63 as a double
    if (r >= limit) return std::numeric_limits<std::int64_t>::max();
    if (r <= -limit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(r);
}

// A decimal number, with an optional "+" and exponent; no hexadecimal,
// infinities or NaN.
std::optional<double> decimalNumber(std::string_view piece) {
    // from_chars takes no leading "+", so one is removed first.
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    if (piece.empty() || piece.front() == '+') return std::nullopt;
    double value = 0;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value, std::chars_format::general);
    // The end check refuses trailing text such as "12px". from_chars does accept "inf" and "nan",
    // so isfinite has to turn those away.
    if (ec != std::errc() || end != piece.data() + piece.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

} // namespace

AnnotationSelector fragmentSelector(std::int64_t pageWidth, std::int64_t pageHeight, const NormalizedRect& rect) {
    double w = pageSide(pageWidth);
    double h = pageSide(pageHeight);
    auto x = wholeUnits(std::max(rect.x, 0.0) * w);
    // rect.y is the bottom edge, so the gap above the rectangle is 1 - y - height. On a 1000 x
    // 2000 page, x 0.125, y 0.5, width 0.5 and height 0.25 give "xywh=125,500,500,500".
    auto y = wholeUnits(std::max(1 - rect.y - rect.height, 0.0) * h);
    auto width = std::max<std::int64_t>(wholeUnits(rect.width * w), 1);
    auto height = std::max<std::int64_t>(wholeUnits(rect.height * h), 1);
    AnnotationSelector selector;
    selector.type = fragmentType;
    selector.conformsTo = std::string(mediaFragmentsSpecification);
    selector.value = std::string(valuePrefix) + std::to_string(x) + "," + std::to_string(y) + "," +
                     std::to_string(width) + "," + std::to_string(height);
    return selector;
}

std::vector<NormalizedRect> fragmentRects(const std::vector<AnnotationSelector>& selectors, std::int64_t pageWidth,
                                          std::int64_t pageHeight) {
    double w = pageSide(pageWidth);
    double h = pageSide(pageHeight);
    std::vector<NormalizedRect> rects;
    for (const auto& selector : selectors) {
        if (selector.type != fragmentType || !selector.value || !selector.value->starts_with(valuePrefix)) continue;
        std::vector<double> numbers;
        std::string_view rest = std::string_view(*selector.value).substr(valuePrefix.size());
        while (true) {
            auto comma = rest.find(',');
            // Without a comma, substr takes all that is left, so the last piece is parsed before
            // the loop ends. In "xywh=percent:1,2,3,4" the first piece is no number, three remain,
            // and the selector is skipped.
            if (auto number = decimalNumber(rest.substr(0, comma))) numbers.push_back(*number);
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
        if (numbers.size() != 4) continue;
        // Top plus height is the bottom edge measured from the top: with y 500 and height 500 on a
        // side of 2000, 1 - 1000 / 2000 gives back 0.5.
        rects.push_back({numbers[0] / w, 1 - (numbers[1] + numbers[3]) / h, numbers[2] / w, numbers[3] / h});
    }
    return rects;
}

} // namespace tomelet
