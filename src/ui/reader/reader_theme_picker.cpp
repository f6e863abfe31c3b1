/*
 * Shows the reader themes as painted, checkable swatches in a grid and stores the one clicked.
 * Each button paints itself and asks the picker for the swatch height, so the text scale is read
 * at the time of painting. A click writes the setting, and refresh reads it back to set the
 * checks; a change made elsewhere reaches refresh through the observer. A change of appearance
 * goes through arrange, which moves the buttons when the number of columns changes. The buttons
 * are kept in the order of kAllReaderThemes, and lookups by index depend on that.
 */
#include "ui/reader/reader_theme_picker.h"

#include "platform/core/localization.h"
#include "reader/reader_display_settings_options.h"
#include "reader/reader_theme.h"
#include "ui/qt/appearance.h"
#include "ui/reader/reader_setting_write.h"

#include <QAbstractButton>
#include <QGridLayout>
#include <QPainter>
#include <QPainterPath>

namespace tomelet {

namespace {

QColor rgb(double r, double g, double b) { return QColor::fromRgbF(float(r), float(g), float(b)); }

struct SwatchColors {
    QColor background;
    QColor glyph;
};

// Gives the ground and ink of a sample. The system theme would get the light pair, but paintEvent
// handles it separately by combining the light and dark pairs.
SwatchColors swatchColors(ReaderTheme theme) {
    switch (theme) {
    case ReaderTheme::sepia: return {rgb(0.98, 0.93, 0.83), rgb(0.3, 0.22, 0.13)};
    case ReaderTheme::dark: return {rgb(0.11, 0.11, 0.12), rgb(0.88, 0.88, 0.88)};
    case ReaderTheme::light:
    case ReaderTheme::system: break;
    }
    return {rgb(1, 1, 1), rgb(0.1, 0.1, 0.1)};
}

// The sample glyph: a serif CJK face at the title-3 size.
QFont glyphFont(const QFont& base, qreal scale) {
    QFont font(QStringLiteral("Noto Serif CJK JP"));
    font.setStyleHint(QFont::Serif);
    // A base font of 10 points at scale 1.5 gives a glyph of 24 points.
    font.setPointSizeF(base.pointSizeF() * 1.6 * scale);
    return font;
}

// One theme: the swatch over its title; the ring shows the choice.
class ThemeSwatchButton final : public QAbstractButton {
public:
    ThemeSwatchButton(ReaderTheme theme, const ReaderThemePicker& picker, QWidget* parent)
        : QAbstractButton(parent), theme_(theme), picker_(picker) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setCheckable(true);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override {
        const int swatch = int(std::lround(picker_.swatchHeight()));
        // At text scale 1 the swatch is 46 high, so the width is 66; the floor of 64 matters only
        // for smaller scales. With a 20 point font the title is 17 points and the height is 46 + 6
        // + 34 + 8 = 94.
        return {std::max(64, swatch + 20), swatch + 6 + titleFont().pointSize() * 2 + 8};
    }
    QSize minimumSizeHint() const override { return {56, sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        const qreal swatchHeight = picker_.swatchHeight();
        // The margin of 4 leaves room for the focus outline, which is drawn 2 outside the swatch.
        const QRectF swatch(4, 4, width() - 8, swatchHeight);
        QPainterPath clip;
        clip.addRoundedRect(swatch, 10, 10);
        // The rounded clip is meant for the fill and the glyph only. It is undone before the focus
        // outline, which lies outside the swatch and would be cut away.
        painter.save();
        painter.setClipPath(clip);
        // The height is 46 times the text scale, so this division gives the scale back.
        const qreal scale = picker_.swatchHeight() / 46.0;
        const QFont font = glyphFont(this->font(), scale);
        painter.setFont(font);
        if (theme_ == ReaderTheme::system) {
            painter.fillRect(swatch, Qt::white);
            // Dark below the diagonal from the top-right to the bottom-left corner.
            QPainterPath half;
            half.moveTo(swatch.topRight());
            half.lineTo(swatch.bottomRight());
            half.lineTo(swatch.bottomLeft());
            half.closeSubpath();
            painter.fillPath(half, swatchColors(ReaderTheme::dark).background);
            // Each half gets a glyph in the ink that suits its ground. The centre of the left half
            // lies at a quarter of the width and half the height, above the diagonal on white; the
            // centre of the right half lies below it on dark.
            const QRectF left(swatch.left(), swatch.top(), swatch.width() / 2, swatch.height());
            const QRectF right(swatch.center().x(), swatch.top(), swatch.width() / 2, swatch.height());
            painter.setPen(swatchColors(ReaderTheme::light).glyph);
            painter.drawText(left, Qt::AlignCenter, QStringLiteral("あ"));
            painter.setPen(swatchColors(ReaderTheme::dark).glyph);
            painter.drawText(right, Qt::AlignCenter, QStringLiteral("あ"));
        } else {
            const auto colors = swatchColors(theme_);
            painter.fillRect(swatch, colors.background);
            painter.setPen(colors.glyph);
            painter.drawText(swatch, Qt::AlignCenter, QStringLiteral("あ"));
        }
        painter.restore();
        // The ring, drawn inside the edge.
        const bool chosen = isChecked();
        const qreal line = chosen ? 2.5 : 1;
        QColor ringColor = chosen ? palette().color(QPalette::Highlight) : palette().color(QPalette::WindowText);
        if (!chosen) ringColor.setAlphaF(0.2);
        painter.setPen(QPen(ringColor, line));
        painter.setBrush(Qt::NoBrush);
        // A pen is centred on its path, so the path moves in by half the line width to keep the
        // ring within the swatch. For the chosen ring of 2.5 that is 1.25, and the radius drops
        // from 10 to 8.75 to stay parallel to the edge.
        painter.drawRoundedRect(swatch.adjusted(line / 2, line / 2, -line / 2, -line / 2), 10 - line / 2,
                                10 - line / 2);
        if (hasFocus()) {
            QColor focus = palette().color(QPalette::Highlight);
            focus.setAlphaF(0.5);
            painter.setPen(QPen(focus, 1, Qt::DotLine));
            painter.drawRoundedRect(swatch.adjusted(-2, -2, 2, 2), 11, 11);
        }
        // The title: primary when chosen, else secondary; shrunk to fit.
        QFont title = titleFont();
        QColor titleColor = palette().color(QPalette::WindowText);
        if (!chosen) titleColor.setAlphaF(0.6);
        const QRectF titleRect(0, swatch.bottom() + 6, width(), height() - swatch.bottom() - 6);
        const QString name = text();
        // Tries sizes in half-point steps, down to 80 percent of the start. A title of 10 points
        // goes through 10, 9.5, 9, 8.5 and 8 and stops there, since 7.5 is below the limit. The
        // size is set before the test, so the font keeps the last size tried; a name still too
        // wide is elided when drawn.
        for (qreal size = title.pointSizeF(), smallest = size * 0.8;; size -= 0.5) {
            title.setPointSizeF(size);
            if (QFontMetricsF(title).horizontalAdvance(name) <= titleRect.width() || size - 0.5 < smallest) break;
        }
        painter.setFont(title);
        painter.setPen(titleColor);
        painter.drawText(titleRect, Qt::AlignHCenter | Qt::AlignTop,
                         QFontMetrics(title).elidedText(name, Qt::ElideRight, int(titleRect.width())));
    }

private:
    QFont titleFont() const {
        QFont f = font();
        f.setPointSizeF(f.pointSizeF() * 0.85);
        return f;
    }

    ReaderTheme theme_;
    const ReaderThemePicker& picker_;
};

} // namespace

ReaderThemePicker::ReaderThemePicker(std::shared_ptr<Settings> settings, Appearance& appearance, QWidget* parent)
    : QWidget(parent), settings_(std::move(settings)), appearance_(appearance) {
    grid_ = new QGridLayout(this);
    grid_->setContentsMargins(0, 4, 0, 4);
    grid_->setHorizontalSpacing(10);
    grid_->setVerticalSpacing(12);
    for (auto theme : kAllReaderThemes) {
        auto* button = new ThemeSwatchButton(theme, *this, this);
        button->setText(QString::fromStdString(title(theme)));
        button->setObjectName(QStringLiteral("reader-theme-") + QString::fromUtf8(rawValue(theme).data(),
                                                                                   qsizetype(rawValue(theme).size())));
        button->setAccessibleName(QString::fromStdString(readerThemeAccessibleName(theme)));
        connect(button, &QAbstractButton::clicked, this, [this, theme] {
            writeReaderSetting(*settings_, std::string(kReaderThemeKey), std::string(rawValue(theme)));
            // A checkable button has already flipped its own check when clicked arrives, so
            // clicking the chosen theme has just cleared it. Refresh sets the checks again from
            // the setting.
            refresh();
        });
        buttons_.push_back(button);
    }
    settingsConnection_ =
        observeReaderSetting(*settings_, std::string(kReaderThemeKey), this, [this] { refresh(); });
    appearanceConnection_ = appearance_.changed.connect([this] {
        arrange();
        update();
    });
    // The buttons have a parent but no grid cell until this call. The column count starts at 0, so
    // the first call does the full layout.
    arrange();
    refresh();
}

// Both handlers use the picker, so they are cut before its members go away.
ReaderThemePicker::~ReaderThemePicker() {
    settingsConnection_.disconnect();
    appearanceConnection_.disconnect();
}

qreal ReaderThemePicker::swatchHeight() const { return 46.0 * appearance_.textScale(); }

QAbstractButton* ReaderThemePicker::button(ReaderTheme theme) const {
    for (std::size_t i = 0; i < std::size(kAllReaderThemes); ++i)
        if (kAllReaderThemes[i] == theme) return buttons_[i];
    // Reached only for a theme that is not in kAllReaderThemes, so callers must allow for null.
    return nullptr;
}

void ReaderThemePicker::arrange() {
    const int columns = readerThemePickerColumns(appearance_.textScale());
    if (columns == columns_) {
        // The columns are the same, but the swatch height may have changed with the text scale, so
        // the layout has to ask for the size hints again.
        for (auto* button : buttons_) button->updateGeometry();
        return;
    }
    columns_ = columns;
    // This takes the buttons out of the layout only; they remain children of the picker and are
    // placed again below.
    for (auto* button : buttons_) grid_->removeWidget(button);
    for (int i = 0; i < int(buttons_.size()); ++i) {
        // Fills row by row: with two columns, button 3 goes to row 1, column 1. The column count
        // must not be zero here.
        grid_->addWidget(buttons_[std::size_t(i)], i / columns, i % columns);
        buttons_[std::size_t(i)]->updateGeometry();
    }
    // Goes over all four possible columns so that old stretches are cleared. After a change from
    // four columns to two, columns 2 and 3 would otherwise still claim width while empty.
    for (int c = 0; c < 4; ++c) grid_->setColumnStretch(c, c < columns ? 1 : 0);
}

void ReaderThemePicker::refresh() {
    const auto stored = settings_->string(std::string(kReaderThemeKey)).value_or(std::string(kReaderThemeDefault));
    selected_ = readerThemeSelected(stored);
    // Setting a check from code does not emit clicked, so this does not write the setting again.
    for (std::size_t i = 0; i < buttons_.size(); ++i) buttons_[i]->setChecked(kAllReaderThemes[i] == selected_);
}

} // namespace tomelet
