// The arrangement of the page bar's four controls: turn button, page
// indicator, slider, turn button in one row when the width allows the slider
// its minimum width, else the buttons and indicator in a first row and the
// slider across the whole width below. Pure measurement and placement: child
// sizes in, frames out; the widget layout asks its children and applies them.
#pragma once

#include <optional>
#include <vector>

namespace tomelet {

struct ReaderLayoutSize {
    double width = 0;
    double height = 0;
    friend bool operator==(const ReaderLayoutSize&, const ReaderLayoutSize&) = default;
};

struct ReaderLayoutRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    double midX() const { return x + width / 2; }
    double midY() const { return y + height / 2; }
    friend bool operator==(const ReaderLayoutRect&, const ReaderLayoutRect&) = default;
};

class ReaderPageBarLayout {
public:
    // What the layout knows of one child. For the slider (child 2) `ideal`
    // is its size when offered `minimumSliderWidth`; its height is taken as
    // the same at any width.
    struct Child {
        ReaderLayoutSize ideal;
    };

    // The layout of the window's page bar.
    static constexpr double kPageBarSpacing = 14;
    static constexpr double kPageBarMinimumSliderWidth = 140;
    // The width assumed when none is offered.
    static constexpr double kUnspecifiedWidth = 600;

    explicit ReaderPageBarLayout(double spacing = kPageBarSpacing,
                                 double minimumSliderWidth = kPageBarMinimumSliderWidth)
        : spacing_(spacing), minimumSliderWidth_(minimumSliderWidth) {}

    double spacing() const { return spacing_; }
    double minimumSliderWidth() const { return minimumSliderWidth_; }

    // Whether the four children fit one row at `width`; true for any other
    // number of children (nothing is placed then).
    bool fitsOneRow(const std::vector<Child>& children, double width) const;
    // The bar's size for an offered width (none: 600): the width itself, and
    // one row's height or both rows' with 7 points between them. Height 0
    // unless there are four children.
    ReaderLayoutSize sizeThatFits(const std::vector<Child>& children, std::optional<double> width) const;
    // Each child's frame within `bounds`; empty unless there are four children.
    std::vector<ReaderLayoutRect> place(const std::vector<Child>& children, const ReaderLayoutRect& bounds) const;

private:
    struct Measure {
        bool oneRow = true;
        double rowHeight = 0;
        double sliderHeight = 0;
    };
    Measure measure(const std::vector<Child>& children, double width) const;

    double spacing_;
    double minimumSliderWidth_;
};

} // namespace tomelet
