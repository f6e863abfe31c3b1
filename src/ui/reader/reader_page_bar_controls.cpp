/*
 * Three widgets that show the values handed to them and pass the reader's clicks and drags on
 * through callbacks, which may be empty. The indicator colours its two labels from its own palette
 * and a previewing flag. The slider uses a flag to tell its own updates from the reader's moves.
 * The shrinking label paints its text itself, at a size worked out from its current width.
 */
#include "ui/reader/reader_page_bar_controls.h"

#include "platform/core/localization.h"
#include "ui/qt/accessibility.h"
#include "ui/qt/accessible_value.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tomelet {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }
QString ql(std::string_view japanese) { return qs(localized(japanese)); }

// Digits of equal width, so the indicator doesn't jitter as pages turn.
QFont monospacedDigits(QFont font, double scale) {
    font.setPointSizeF(font.pointSizeF() * scale);
    font.setStyleHint(QFont::Monospace, QFont::PreferDefault);
    return font;
}

std::int64_t clampedCount(std::int64_t count) { return std::max<std::int64_t>(count, 1); }

// Brings a 64-bit number into the range from 1 to the largest int before narrowing it for QSlider:
// 0 becomes 1, and 3000000000 becomes 2147483647 instead of turning negative.
int toInt(std::int64_t value) {
    return static_cast<int>(std::clamp<std::int64_t>(value, 1, std::numeric_limits<int>::max()));
}

} // namespace

// ---- indicator

ReaderPageIndicator::ReaderPageIndicator(QWidget* parent) : QWidget(parent) {
    setObjectName("reader-page-indicator");
    setMinimumWidth(78);
    setCursor(Qt::PointingHandCursor);
    layout_ = new QHBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(6);
    layout_->setAlignment(Qt::AlignCenter);
    pages_ = new QLabel(this);
    pages_->setObjectName("native-reader-page-indicator");
    pages_->setFont(monospacedDigits(font(), 0.95));
    printed_ = new QLabel(this);
    printed_->setObjectName("native-reader-printed-page");
    // Printed labels come from the book: never read as markup.
    printed_->setTextFormat(Qt::PlainText);
    printed_->setFont(monospacedDigits(font(), 0.85));
    printed_->hide();
    layout_->addWidget(pages_);
    layout_->addWidget(printed_);
    applyColors();
}

void ReaderPageIndicator::showPages(const std::string& pages, const std::optional<std::string>& printed, bool previewing) {
    pages_->setText(qs(pages));
    pages_->setAccessibleName(qs(pages));
    if (printed) {
        const QString text = qs(localizedFormat("印刷%@ページ", {*printed}));
        printed_->setText(text);
        printed_->setAccessibleName(text);
    }
    printed_->setVisible(printed.has_value());
    if (previewing != previewing_) {
        previewing_ = previewing;
        applyColors();
    }
}

void ReaderPageIndicator::setGridButton(QWidget* button) {
    // Passing the button already in place must not delete it. Since gridButton_ is a QPointer, it
    // reads as null if the button was destroyed elsewhere.
    if (gridButton_ && gridButton_ != button) gridButton_->deleteLater();
    gridButton_ = button;
    if (button) layout_->addWidget(button);
}

void ReaderPageIndicator::mouseReleaseEvent(QMouseEvent* event) {
    // The widget that took the press also gets the release, wherever the pointer is by then, so
    // dragging out before letting go cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onClick) onClick();
    QWidget::mouseReleaseEvent(event);
}

void ReaderPageIndicator::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) applyColors();
}

// Sets each label's own WindowText colour, which then no longer follows the indicator's palette;
// changeEvent() therefore runs this again when that palette changes. While previewing, both labels
// use the highlight colour; otherwise the printed page is drawn in the text colour at 60 percent
// opacity.
void ReaderPageIndicator::applyColors() {
    const QColor primary = palette().color(QPalette::WindowText);
    const QColor accent = palette().color(QPalette::Highlight);
    QColor secondary = previewing_ ? accent : primary;
    if (!previewing_) secondary.setAlphaF(0.6f);
    for (auto [label, color] : {std::pair{pages_, previewing_ ? accent : primary}, std::pair{printed_, secondary}}) {
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, color);
        label->setPalette(p);
    }
}

// ---- slider

ReaderPageSlider::ReaderPageSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    setObjectName("native-reader-page-slider");
    setAccessibleName(ql("ページ"));
    setSingleStep(1);
    setPageStep(10);
    setRange(1, 1);
    connect(this, &QSlider::sliderPressed, this, [this] {
        if (onScrubBegan) onScrubBegan();
    });
    connect(this, &QSlider::valueChanged, this, [this](int value) {
        if (!syncing_ && onScrub) onScrub(pageOfValue(value));
    });
    connect(this, &QSlider::sliderReleased, this, [this] {
        if (onScrubEnded) onScrubEnded();
    });
}

void ReaderPageSlider::showPage(std::int64_t page, std::int64_t count, bool bindsOnRight) {
    // setRange() and setValue() can both emit valueChanged; while this flag is set, the handler
    // doesn't report such a change as a scrub.
    syncing_ = true;
    setRange(1, toInt(clampedCount(count)));
    setInvertedAppearance(bindsOnRight);
    setInvertedControls(bindsOnRight);
    // Comes after setRange(), because QSlider limits a value to its current range: going to page
    // 50 while the range still ended at 10 would stop at 10.
    if (!isSliderDown()) setValue(toInt(page));
    syncing_ = false;
    setAccessibleValue(this, qs(localizedFormat("%lld / %lldページ", {page, clampedCount(count)})));
}

// Halves round away from zero, so 2.5 gives 3. NaN and infinities give 1, and the clamp keeps
// llround() within 64 bits. The result isn't limited to the book's pages, so 0 or a negative value
// comes back as it is.
std::int64_t ReaderPageSlider::pageOfValue(double value) {
    if (!std::isfinite(value)) return 1;
    return static_cast<std::int64_t>(std::llround(std::clamp(value, -9e15, 9e15)));
}

// ---- shrinking line

ReaderShrinkingLabel::ReaderShrinkingLabel(QWidget* parent) : QLabel(parent) {
    setAlignment(Qt::AlignCenter);
    // The ignored horizontal policy, with a minimum width of 0, keeps a long text from widening
    // the window; the label takes the width it is given.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

QSize ReaderShrinkingLabel::minimumSizeHint() const { return {0, fontMetrics().height()}; }

QSize ReaderShrinkingLabel::sizeHint() const {
    return {fontMetrics().horizontalAdvance(text()), fontMetrics().height()};
}

// Scales the font by the ratio of available to full text width, but not below three quarters. At
// 12 points with a text 200 wide, a width of 180 gives 10.8; a width of 100 would give 6, so 9 is
// used and paintEvent() cuts the text. An empty text returns early, which also avoids dividing by
// 0.
double ReaderShrinkingLabel::drawnPointSize() const {
    const double size = font().pointSizeF();
    const int full = fontMetrics().horizontalAdvance(text());
    if (full <= width() || full == 0) return size;
    return std::max(size * 0.75, size * width() / full);
}

void ReaderShrinkingLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QFont drawn = font();
    drawn.setPointSizeF(drawnPointSize());
    painter.setFont(drawn);
    painter.setPen(palette().color(QPalette::WindowText));
    // Measured with the reduced font, since the label's own metrics would cut text that fits once
    // shrunk.
    const QString shown = QFontMetrics(drawn).elidedText(text(), Qt::ElideRight, width());
    painter.drawText(rect(), static_cast<int>(alignment()), shown);
}

} // namespace tomelet
