/*
 * Chooses between a one-row and a two-row page bar and computes the frames. measure makes that
 * choice for both sizeThatFits and place, so a bar placed at the width it was sized for keeps the
 * same arrangement. Children are taken by position: button, indicator, slider, button.
 */
#include "reader/reader_page_bar_layout.h"

#include <algorithm>

namespace tomelet {

ReaderPageBarLayout::Measure ReaderPageBarLayout::measure(const std::vector<Child>& children, double width) const {
    Measure m;
    if (children.size() != 4) return m;
    const double w0 = children[0].ideal.width, w1 = children[1].ideal.width, w3 = children[3].ideal.width;
    // Four children have three gaps. With spacing 14, a slider minimum of 140 and widths 40, 80
    // and 40, one row needs 140 + 42 + 160 = 342.
    m.oneRow = width >= minimumSliderWidth_ + 3 * spacing_ + w0 + w1 + w3;
    // The slider's height is kept apart because it shares this row only in the one-row form.
    m.rowHeight = std::max({children[0].ideal.height, children[1].ideal.height, children[3].ideal.height});
    m.sliderHeight = children[2].ideal.height;
    return m;
}

bool ReaderPageBarLayout::fitsOneRow(const std::vector<Child>& children, double width) const {
    return measure(children, width).oneRow;
}

ReaderLayoutSize ReaderPageBarLayout::sizeThatFits(const std::vector<Child>& children, std::optional<double> width) const {
    const double w = width.value_or(kUnspecifiedWidth);
    if (children.size() != 4) return {w, 0};
    const Measure m = measure(children, w);
    return {w, m.oneRow ? std::max(m.rowHeight, m.sliderHeight) : m.rowHeight + 7 + m.sliderHeight};
}

std::vector<ReaderLayoutRect> ReaderPageBarLayout::place(const std::vector<Child>& children,
                                                         const ReaderLayoutRect& b) const {
    if (children.size() != 4) return {};
    const Measure m = measure(children, b.width);
    const ReaderLayoutSize s0 = children[0].ideal, s1 = children[1].ideal, s2 = children[2].ideal,
                           s3 = children[3].ideal;
    std::vector<ReaderLayoutRect> frames(4);
    if (m.oneRow) {
        const double mid = b.midY();
        auto centred = [&](double x, ReaderLayoutSize size) {
            return ReaderLayoutRect{x, mid - size.height / 2, size.width, size.height};
        };
        const double x1 = b.x + s0.width + spacing_;
        const double x2 = x1 + s1.width + spacing_;
        frames[0] = centred(b.x, s0);
        frames[1] = centred(x1, s1);
        // The slider takes what is left between the indicator and the last button: with the widths
        // above and a bar of 400, it starts at 148 from the left edge and is 198 wide.
        frames[2] = centred(x2, {std::max(0.0, b.maxX() - s3.width - spacing_ - x2), s2.height});
        frames[3] = centred(b.maxX() - s3.width, s3);
        return frames;
    }
    const double rowMid = b.y + m.rowHeight / 2;
    frames[0] = {b.x, rowMid - s0.height / 2, s0.width, s0.height};
    frames[3] = {b.maxX() - s3.width, rowMid - s3.height / 2, s3.width, s3.height};
    // The indicator gives way before the buttons do: in a bar of 160 with 40-wide buttons, 160 −
    // 80 − 28 leaves it 52 of its 80. The floor of 0 keeps the width from going negative in a
    // narrower bar.
    const double indicatorWidth = std::min(s1.width, std::max(0.0, b.width - s0.width - s3.width - 2 * spacing_));
    frames[1] = {b.midX() - indicatorWidth / 2, rowMid - s1.height / 2, indicatorWidth, s1.height};
    // At the default spacing of 14 the gap between the rows is 7, the amount sizeThatFits adds.
    frames[2] = {b.x, b.y + m.rowHeight + spacing_ / 2, b.width, s2.height};
    return frames;
}

} // namespace tomelet
