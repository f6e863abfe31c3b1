#include "ui/reader/reader_theme_widgets.h"

#include "ui/qt/application_thread.h"
#include "ui/qt/palette_follower.h"
#include "ui/reader/reader_pdf_view.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCheckBox>
#include <QProxyStyle>
#include <QStyleOption>
#include <QApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>

#include <algorithm>

namespace tomelet {

namespace {

QColor toQt(ReaderRGB c) { return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue)); }

// Backdrops are decoration: assistive technology is told they are invisible.
class HiddenAccessible : public QAccessibleWidget {
public:
    explicit HiddenAccessible(QWidget* widget) : QAccessibleWidget(widget) {}
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.invisible = true;
        s.focusable = false;
        return s;
    }
};

QAccessibleInterface* backdropAccessible(const QString&, QObject* object) {
    if (auto* backdrop = dynamic_cast<ReaderPageBackdrop*>(object))
        return new HiddenAccessible(backdrop);
    return nullptr;
}

// The application's style, with an outline around check boxes' boxes.
class OutlinedCheckBoxStyle final : public QProxyStyle {
public:
    OutlinedCheckBoxStyle() : QProxyStyle(QApplication::style()->name()) {}
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        if (element != PE_IndicatorCheckBox || !option) return;
        QColor line = option->palette.color(QPalette::WindowText);
        line.setAlphaF(0.6f);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->setPen(QPen(line, 1));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
        painter->restore();
    }
};

// The application's style, with a scroll bar's thumb filled in a colour
// taken from the palette at each paint (so it follows a change of theme)
// and made to stand out from the groove, a little inside its edge.
class ContrastedThumbStyle final : public QProxyStyle {
public:
    ContrastedThumbStyle() : QProxyStyle(QApplication::style()->name()) {}
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
        if (control != CC_ScrollBar || !bar || !(bar->subControls & SC_ScrollBarSlider) || bar->maximum <= bar->minimum)
            return;
        const QRect slider = subControlRect(control, bar, SC_ScrollBarSlider, widget);
        if (slider.isEmpty()) return;
        // The groove, as the style paints it: its button colour (the palette's
        // lifted a little and greyed) a shade darker.
        QColor button = option->palette.color(QPalette::Button);
        button = button.lighter(100 + std::max(1, (180 - qGray(button.rgb())) / 6));
        button.setHsv(button.hue(), int(button.saturation() * 0.75), button.value());
        const QColor groove = button.darker(105);
        const bool pressed = (bar->state & State_Sunken) && (bar->activeSubControls & SC_ScrollBarSlider);
        const bool hovered = (bar->state & State_MouseOver) && (bar->activeSubControls & SC_ScrollBarSlider);
        // With a margin: the groove's edges are a shade darker still.
        const QColor thumb = readableColor(button, groove, pressed || hovered ? 4.0 : 3.3);
        const bool horizontal = bar->orientation == Qt::Horizontal;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->setPen(Qt::NoPen);
        painter->setBrush(thumb);
        const QRectF inside = QRectF(slider).adjusted(horizontal ? 1 : 3, horizontal ? 3 : 1, horizontal ? -1 : -3,
                                                      horizontal ? -3 : -1);
        const qreal radius = std::min(inside.width(), inside.height()) / 2;
        painter->drawRoundedRect(inside, radius, radius);
        painter->restore();
    }
};

} // namespace

void contrastScrollBarThumb(QScrollBar* bar) {
    if (!bar) return;
    // One style for every bar, alive for the whole run as styles must outlive their widgets.
    static QStyle* style = new ContrastedThumbStyle;
    bar->setStyle(style);
}

void outlineCheckBoxIndicator(QCheckBox* box) {
    if (!box) return;
    // One style for every box, alive for the whole run as styles must outlive their widgets.
    static QStyle* style = new OutlinedCheckBoxStyle;
    box->setStyle(style);
}

QPalette readerLightPalette() {
    QPalette p(QColor(239, 239, 239), QColor(239, 239, 239));
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::AlternateBase, QColor(247, 247, 247));
    p.setColor(QPalette::Text, Qt::black);
    p.setColor(QPalette::WindowText, Qt::black);
    p.setColor(QPalette::ButtonText, Qt::black);
    p.setColor(QPalette::ToolTipBase, QColor(255, 255, 220));
    p.setColor(QPalette::ToolTipText, Qt::black);
    p.setColor(QPalette::Highlight, QColor(48, 140, 198));
    p.setColor(QPalette::HighlightedText, Qt::white);
    // Secondary text and hints: 4.5:1 and more on the window and on white.
    p.setColor(QPalette::PlaceholderText, QColor(0, 0, 0, 158));
    // A control that is off reads as off: without these its text stays as
    // black as an enabled one's (a note too long to save kept a "保存" that
    // looked ready).
    for (auto role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, QColor(128, 128, 128));
    return p;
}

QPalette readerDarkPalette() {
    QPalette p(QColor(53, 53, 53), QColor(45, 45, 45));
    p.setColor(QPalette::Base, QColor(30, 30, 30));
    p.setColor(QPalette::AlternateBase, QColor(40, 40, 40));
    p.setColor(QPalette::Text, QColor(235, 235, 235));
    p.setColor(QPalette::WindowText, QColor(235, 235, 235));
    p.setColor(QPalette::ButtonText, QColor(235, 235, 235));
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::ToolTipBase, QColor(60, 60, 60));
    p.setColor(QPalette::ToolTipText, QColor(235, 235, 235));
    p.setColor(QPalette::Highlight, QColor(42, 130, 218));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(110, 170, 255));
    p.setColor(QPalette::PlaceholderText, QColor(255, 255, 255, 158));
    for (auto role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, QColor(128, 128, 128));
    return p;
}

void applyReaderTheme(QWidget* view, std::string_view themeRaw, const Appearance&) {
    if (!view)
        return;
    QPalette palette;
    switch (readerColorScheme(themeRaw)) {
    case ReaderColorScheme::light: palette = readerLightPalette(); break;
    case ReaderColorScheme::dark: palette = readerDarkPalette(); break;
    case ReaderColorScheme::followSystem: palette = QGuiApplication::palette(); break;
    }
    // The theme is the colour scheme of the whole window the reader stands
    // in (its menu bar and the ground behind the toolbar and the bars are
    // the window's) and of the sheets it opens, windows of their own.
    QWidget* window = view->window();
    window->setPalette(palette);
    if (window != view) view->setPalette(palette);
    for (auto* child : window->findChildren<QWidget*>()) {
        if (child->isWindow() && child->testAttribute(Qt::WA_WindowPropagation)) child->setPalette(palette);
    }
}

ReaderPageBackdrop::ReaderPageBackdrop(QWidget* parent) : QWidget(parent) {
    static const bool installed = [] {
        QAccessible::installFactory(backdropAccessible);
        return true;
    }();
    (void)installed;
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
}

void ReaderPageBackdrop::setColor(ReaderRGB color) {
    if (color == color_)
        return;
    color_ = color;
    update();
}

void ReaderPageBackdrop::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), toQt(color_));
}

void applyReaderPageAppearance(const ReaderPageAppearance& appearance, NativePDFView& value, ReaderPdfView& view) {
    value.invertsPageLightness = appearance.invertsPageLightness;
    value.pdfBackground = appearance.pdfBackground;
    applyReaderBackground(appearance.pdfBackground, view);
    view.setTint(appearance.tint);
}

ReaderThemeBinding::ReaderThemeBinding(std::shared_ptr<Settings> settings, Appearance& appearance, QObject* context)
    : settings_(std::move(settings)), appearance_(appearance), context_(context),
      self_(std::make_shared<ReaderThemeBinding*>(this)) {
    std::weak_ptr<ReaderThemeBinding*> weak = self_;
    QPointer<QObject> target = context_;
    settingsConnection_ = settings_->changed.connect([weak, target](const std::string& key) {
        if (key != kReaderThemeKey && key != kReaderKeepsPageColorsInDarkKey)
            return;
        // Settings may be written from any thread; windows change on theirs.
        runOnApplicationThread(target, [weak] {
            if (auto self = weak.lock())
                (*self)->changed();
        });
    });
    appearanceConnection_ = appearance_.changed.connect([this] { changed(); });
}

ReaderThemeBinding::~ReaderThemeBinding() = default;

void ReaderThemeBinding::changed() {
    if (onChange)
        onChange();
}

std::string ReaderThemeBinding::themeRaw() const {
    return settings_->string(std::string(kReaderThemeKey)).value_or(std::string(kReaderThemeDefault));
}

bool ReaderThemeBinding::keepsPageColors() const {
    return settings_->boolean(std::string(kReaderKeepsPageColorsInDarkKey)).value_or(kReaderKeepsPageColorsInDarkDefault);
}

ReaderPageAppearance ReaderThemeBinding::pageAppearance() const {
    return readerPageAppearance(themeRaw(), keepsPageColors(), isDark());
}

ReaderRGB ReaderThemeBinding::backdrop() const { return readerPageBackdrop(themeRaw(), isDark()); }

} // namespace tomelet
