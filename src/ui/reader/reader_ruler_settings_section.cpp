/*
 * Builds the reading ruler's form section and keeps its controls equal to the store's ruler. A
 * click goes to write(), which edits a copy of the ruler and hands it to the store; refresh() then
 * reads the store again and checks the matching controls. A change made elsewhere reaches
 * refresh() through the ruler's change signal. Controls are tied to values by position: a swatch
 * or segment sits at the index its value has in the kAll… array, so building, clicking and
 * refreshing must use the same array.
 */
#include "ui/reader/reader_ruler_settings_section.h"

#include "platform/core/localization.h"
#include "reader/native_reader_store.h"
#include "ui/qt/accessibility.h"
#include "ui/qt/palette_follower.h"
#include "ui/reader/reader_theme_widgets.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace tomelet {

namespace {

QString text(const char* japanese) { return QString::fromStdString(localized(japanese)); }
// The length is passed along because a string_view need not end in a null character.
QString raw(std::string_view value) { return QString::fromUtf8(value.data(), qsizetype(value.size())); }

// A round colour swatch; the chosen one carries a 3-point ring in the accent.
class ColorSwatch final : public QAbstractButton {
public:
    // Draws itself with no text, so its name and hint for assistive tools are set where it is
    // created. It joins no exclusive group: clicking a chosen swatch unchecks it, and the
    // section's refresh() has to check it again.
    ColorSwatch(ReaderRulerColor color, QWidget* parent) : QAbstractButton(parent), color_(color) {
        setCheckable(true);
        setFixedSize(28, 28);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const auto c = rgb(color_);
        const QRectF circle(0.5, 0.5, 27, 27);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgbF(float(c.red), float(c.green), float(c.blue)));
        painter.drawEllipse(circle);
        // The ring is inset by half its pen so the stroke stays inside the disc. Chosen, with a
        // pen of 3: the circle spans 0.5 to 27.5, the path 2 to 26, and the stroke covers 0.5 to
        // 3.5 on the left.
        const qreal line = isChecked() ? 3 : 1;
        QColor ring = isChecked() ? palette().color(QPalette::Highlight) : palette().color(QPalette::WindowText);
        if (!isChecked()) ring.setAlphaF(0.2);
        painter.setPen(QPen(ring, line));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(circle.adjusted(line / 2, line / 2, -line / 2, -line / 2));
        if (hasFocus()) {
            QColor focus = palette().color(QPalette::Highlight);
            focus.setAlphaF(0.5);
            painter.setPen(QPen(focus, 1, Qt::DotLine));
            painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
        }
    }

private:
    ReaderRulerColor color_;
};

// A segmented choice: a row of exclusive checkable segments.
// A segment of 幅 or 濃さ, drawn flat in the colours of the theme shown when
// it is drawn: the chosen one filled with the accent (3:1 against the
// others' face), its label in black or white, whichever reads better; the
// style's pressed shade barely differs from the others in dark.
class RulerSegment final : public QToolButton {
public:
    using QToolButton::QToolButton;

protected:
    // Order matters here: the box goes down first, then the focus line inside it, then the label
    // on top. The ink is worked out against whatever the box was filled with, so a new fill needs
    // its own ink.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPalette& p = palette();
        const QColor face = p.color(QPalette::Button);
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QColor ink = readableColor(p.color(QPalette::ButtonText), face);
        if (isChecked()) {
            const QColor fill = readableColor(p.color(QPalette::Highlight), face, 3.2);
            painter.setPen(Qt::NoPen);
            painter.setBrush(fill);
            painter.drawRoundedRect(box, 5, 5);
            // Replaces the ink picked against the plain face, since the label now lies on the
            // fill. A fill of lightness 0.5 starts from white, one of 0.6 from black.
            ink = readableColor(fill.lightnessF() < 0.55 ? QColor(Qt::white) : QColor(Qt::black), fill);
        } else {
            QColor line = p.color(QPalette::ButtonText);
            line.setAlphaF(0.35f);
            painter.setPen(QPen(line, 1));
            painter.setBrush(face);
            painter.drawRoundedRect(box, 5, 5);
        }
        // Fading comes after the ink is final; done earlier, the checked branch would overwrite
        // it.
        if (!isEnabled()) ink.setAlphaF(0.45f);
        if (hasFocus()) {
            painter.setPen(QPen(p.color(QPalette::Highlight), 1, Qt::DotLine));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(box.adjusted(2, 2, -2, -2), 4, 4);
        }
        painter.setPen(ink);
        QFont label = font();
        if (isChecked()) label.setWeight(QFont::DemiBold);
        painter.setFont(label);
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
};

// N is deduced from the array, so there is a segment for each value. The container becomes parent
// of the segments and the group, which therefore live as long as it does.
template <class Value, std::size_t N>
QButtonGroup* makeSegments(const Value (&values)[N], const QString& identifier, const QString& title,
                           QWidget* container) {
    auto* row = new QHBoxLayout(container);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* group = new QButtonGroup(container);
    group->setExclusive(true);
    for (std::size_t i = 0; i < N; ++i) {
        auto* segment = new RulerSegment(container);
        segment->setCheckable(true);
        // Qualified because the parameter `title` hides the function of that name.
        segment->setText(QString::fromStdString(tomelet::title(values[i])));
        segment->setObjectName(identifier + QLatin1Char('-') + raw(rawValue(values[i])));
        segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        segment->setMinimumHeight(26);
        row->addWidget(segment);
        // The id is the value's index, which the idClicked handlers and refresh() use to get from
        // button to value and back. Without an explicit id Qt assigns negative ones, which would
        // index outside the array.
        group->addButton(segment, int(i));
    }
    setAccessibility(container, identifier, title);
    return group;
}

} // namespace

// Keeps a reference to the store, which must outlive the section. The widgets are all created
// before the closing refresh(), which uses them without null checks.
ReaderRulerSettingsSection::ReaderRulerSettingsSection(NativeReaderStore& store, const QString& nextLineKeys,
                                                       const QString& previousLineKeys, QWidget* parent)
    : ReaderFormSection(text("リーディングルーラー"), parent), store_(store) {
    toggle_ = new QCheckBox(text("リーディングルーラーを表示する"), card());
    outlineCheckBoxIndicator(toggle_);
    setAccessibility(toggle_, QStringLiteral("reader-ruler-toggle"), toggle_->text());
    rows()->addWidget(toggle_);
    // Listens to clicked, not toggled: refresh() calls setChecked(), which emits toggled but not
    // clicked, so showing the store's state never writes it back.
    connect(toggle_, &QCheckBox::clicked, this, [this](bool on) {
        write([on](ReaderRulerSettings& ruler) { ruler.isEnabled = on; });
    });

    // Colour.
    auto* colorColumn = new QVBoxLayout;
    colorColumn->setSpacing(8);
    auto* colorTitle = new QLabel(text("色"), card());
    colorColumn->addWidget(colorTitle);
    auto* swatches = new QHBoxLayout;
    swatches->setSpacing(10);
    for (auto color : kAllReaderRulerColors) {
        auto* swatch = new ColorSwatch(color, card());
        setAccessibility(swatch, QStringLiteral("reader-ruler-color-") + raw(rawValue(color)),
                         QString::fromStdString(title(color)), text("リーディングルーラーの帯をこの色にします"));
        // The colour is captured by value, as the loop variable is gone by the time of a click.
        connect(swatch, &QAbstractButton::clicked, this, [this, color] {
            write([color](ReaderRulerSettings& ruler) { ruler.color = color; });
        });
        swatches->addWidget(swatch);
        // Pushed in array order; colorButton() and refresh() rely on colors_[i] belonging to
        // kAllReaderRulerColors[i].
        colors_.push_back(swatch);
    }
    swatches->addStretch();
    colorColumn->addLayout(swatches);
    rows()->addLayout(colorColumn);

    // Width and intensity.
    auto addSegmented = [this](const QString& caption, QWidget* container) {
        auto* column = new QVBoxLayout;
        column->setSpacing(8);
        auto* label = new QLabel(caption, card());
        label->setAccessibleName(QString());
        column->addWidget(label);
        column->addWidget(container);
        rows()->addLayout(column);
    };
    auto* widthContainer = new QWidget(card());
    widths_ = makeSegments(kAllReaderRulerWidths, QStringLiteral("reader-ruler-width"), text("幅"), widthContainer);
    addSegmented(text("幅"), widthContainer);
    connect(widths_, &QButtonGroup::idClicked, this, [this](int id) {
        const auto width = kAllReaderRulerWidths[std::size_t(id)];
        write([width](ReaderRulerSettings& ruler) { ruler.width = width; });
    });
    auto* intensityContainer = new QWidget(card());
    intensities_ = makeSegments(kAllReaderRulerIntensities, QStringLiteral("reader-ruler-intensity"), text("濃さ"),
                                intensityContainer);
    addSegmented(text("濃さ"), intensityContainer);
    connect(intensities_, &QButtonGroup::idClicked, this, [this](int id) {
        const auto intensity = kAllReaderRulerIntensities[std::size_t(id)];
        write([intensity](ReaderRulerSettings& ruler) { ruler.intensity = intensity; });
    });

    // The keys fill the two placeholders in order, next line first.
    setFooter(QString::fromStdString(localizedFormat(
        "読んでいる行に帯を重ねます。読み上げ中は読んでいる行に付いていき、読み上げていないときは%@と%@で行を移ります。",
        {nextLineKeys.toStdString(), previousLineKeys.toStdString()})));

    rulerConnection_ = store_.ruler.changed.connect([this] { refresh(); });
    refresh();
}

// The handler captures `this` and touches the controls, so the connection ends before the base
// destructor takes the widget apart.
ReaderRulerSettingsSection::~ReaderRulerSettingsSection() { rulerConnection_.disconnect(); }

// Finds the swatch through its colour's index; a colour outside the array gives null.
QAbstractButton* ReaderRulerSettingsSection::colorButton(ReaderRulerColor color) const {
    for (std::size_t i = 0; i < std::size(kAllReaderRulerColors); ++i)
        if (kAllReaderRulerColors[i] == color) return colors_[i];
    return nullptr;
}

// `change` works on a copy, so the store's ruler stays untouched until setRuler() and the fields
// it leaves alone keep their values.
void ReaderRulerSettingsSection::write(const std::function<void(ReaderRulerSettings&)>& change) {
    auto copy = store_.ruler.get();
    change(copy);
    if (copy == store_.ruler.get()) {
        // Needed even though nothing changed: clicking the chosen swatch has already unchecked it,
        // and this puts the check back.
        refresh();
        return;
    }
    // Applies in this window, remembers it as stored, and saves it.
    store_.setRuler(copy);
    refresh();
}

// Safe to call repeatedly, as after a click it may run from both write() and the change signal.
void ReaderRulerSettingsSection::refresh() {
    const auto& ruler = store_.ruler.get();
    toggle_->setChecked(ruler.isEnabled);
    // Swatches have no group to uncheck the others, so each is set explicitly, true or false.
    for (std::size_t i = 0; i < colors_.size(); ++i) {
        const bool chosen = kAllReaderRulerColors[i] == ruler.color;
        colors_[i]->setChecked(chosen);
        colors_[i]->update();
    }
    // Checking the match is enough here, because the exclusive group unchecks the previous
    // segment.
    for (std::size_t i = 0; i < std::size(kAllReaderRulerWidths); ++i)
        if (kAllReaderRulerWidths[i] == ruler.width) widths_->button(int(i))->setChecked(true);
    for (std::size_t i = 0; i < std::size(kAllReaderRulerIntensities); ++i)
        if (kAllReaderRulerIntensities[i] == ruler.intensity) intensities_->button(int(i))->setChecked(true);
}

} // namespace tomelet
