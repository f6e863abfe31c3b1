/*
 * Lays out the whole bar once in the constructor and paints its capsule background by hand. Swatch
 * clicks go to the highlight action with their colour, icon buttons run the action handed to
 * iconButton, and share opens a popup owned by the bar. The existing colour decides at
 * construction which swatch is checked and whether delete appears, and nothing here revises that
 * later.
 */
#include "ui/annotations/reader_selection_menu.h"

#include "annotations/reader_notebook.h"
#include "ui/annotations/annotation_texts.h"
#include "ui/annotations/reader_highlight_swatch.h"
#include "ui/qt/accessibility.h"
#include "ui/qt/reader_icon.h"

#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

namespace tomelet {

namespace {

// This order is both the left-to-right order of the swatches and their index in colorButtons_, so
// the length must match that array's five slots.
constexpr std::array kColors{HighlightColor::yellow, HighlightColor::blue, HighlightColor::pink,
                             HighlightColor::orange, HighlightColor::underline};

// These strings become part of the swatches' accessibility identifiers, such as
// "reader-selection-color-blue", so renaming one changes the identifier.
const char* rawValue(HighlightColor color) {
    switch (color) {
    case HighlightColor::yellow: return "yellow";
    case HighlightColor::blue: return "blue";
    case HighlightColor::pink: return "pink";
    case HighlightColor::orange: return "orange";
    case HighlightColor::underline: return "underline";
    }
    return "yellow";
}

QString colorHelp(HighlightColor color) {
    if (color == HighlightColor::underline) return annotationText("下線を引く");
    return annotationText("%@でハイライト", {title(color)});
}

} // namespace

ReaderSelectionMenu::ReaderSelectionMenu(std::optional<HighlightColor> existingColor, QString shareText,
                                         ReaderSelectionMenuActions actions, ShareServices share, QWidget* parent)
    : QWidget(parent), existingColor_(existingColor), shareText_(std::move(shareText)), actions_(std::move(actions)),
      share_(std::move(share)) {
    setAccessibility(this, QStringLiteral("reader-selection-menu"), annotationText("選択範囲のメニュー"));
    setAttribute(Qt::WA_TranslucentBackground);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(2);

    for (std::size_t i = 0; i < kColors.size(); ++i) {
        const auto color = kColors[i];
        auto* button = new ReaderSwatchButton(color, kItemSide, this);
        const auto help = colorHelp(color);
        setAccessibility(button, QStringLiteral("reader-selection-color-") + QLatin1String(rawValue(color)), help, {},
                         help);
        // An empty optional equals no colour, so a fresh selection leaves every swatch unchecked.
        button->setChecked(existingColor_ == color);
        connect(button, &QAbstractButton::clicked, this, [this, color] {
            // The check matters because calling an empty std::function throws.
            if (actions_.highlight) actions_.highlight(color);
        });
        colorButtons_[i] = button;
        row->addWidget(button, 0, Qt::AlignVCenter);
    }
    row->addWidget(divider(), 0, Qt::AlignVCenter);
    row->addWidget(iconButton("square.and.pencil", annotationText("メモ"), "reader-selection-note", actions_.addNote));
    row->addWidget(iconButton("sparkles", annotationText("AIに聞く"), "reader-selection-ask-ai", actions_.askAI));
    row->addWidget(divider(), 0, Qt::AlignVCenter);
    row->addWidget(iconButton("doc.on.doc", annotationText("コピー"), "reader-selection-copy", actions_.copy));
    row->addWidget(
        iconButton("character.book.closed", annotationText("辞書で調べる"), "reader-selection-look-up", actions_.lookUp));
    row->addWidget(iconButton("translate", annotationText("翻訳"), "reader-selection-translate", actions_.translate));
    // The action is left empty so that iconButton connects nothing; the real handler needs the
    // button itself as the menu's anchor, and that exists only after this call.
    auto* shareButton = iconButton("square.and.arrow.up", annotationText("共有"), "reader-selection-share", {});
    connect(shareButton, &QToolButton::clicked, this, [this, shareButton] { showShareMenu(shareButton); });
    row->addWidget(shareButton);
    // With delete the row holds 14 items, otherwise 13: five swatches, two dividers and six icon
    // buttons.
    if (existingColor_) {
        row->addWidget(iconButton("trash", annotationText("ハイライトを削除"), "reader-selection-delete",
                                  actions_.deleteHighlight));
    }

    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor::fromRgbF(0, 0, 0, 0.2f));
    shadow->setBlurRadius(10);
    shadow->setOffset(0, 3);
    setGraphicsEffect(shadow);
    adjustSize();
}

ReaderSwatchButton* ReaderSelectionMenu::colorButton(HighlightColor color) const {
    // The constructor fills every slot, so the pointers need no null check here. A value outside
    // kColors ends in null.
    for (auto* button : colorButtons_) {
        if (button->color() == color) return button;
    }
    return nullptr;
}

QList<QWidget*> ReaderSelectionMenu::items() const {
    QList<QWidget*> out;
    for (int i = 0; i < layout()->count(); ++i) {
        // Layout items that hold no widget, such as spacers, return null and are skipped.
        if (auto* w = layout()->itemAt(i)->widget()) out.push_back(w);
    }
    return out;
}

QToolButton* ReaderSelectionMenu::iconButton(const char* symbol, const QString& text, const char* identifier,
                                             std::function<void()> action) {
    auto* button = new QToolButton(this);
    button->setAutoRaise(true);
    button->setIcon(readerIcon(QLatin1String(symbol)));
    button->setIconSize(QSize(18, 18));
    button->setFixedSize(kItemSide, kItemSide);
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    setAccessibility(button, QLatin1String(identifier), text, {}, text);
    // The connection keeps its own copy of the action. With an empty one the button still appears,
    // but clicking it does nothing.
    if (action) connect(button, &QToolButton::clicked, this, [action = std::move(action)] { action(); });
    return button;
}

QWidget* ReaderSelectionMenu::divider() {
    // A 20-point line with 4 points of air on each side.
    auto* holder = new QWidget(this);
    holder->setFixedSize(9, 20);
    auto* line = new QFrame(holder);
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Plain);
    line->setGeometry(4, 0, 1, 20);
    line->setStyleSheet(QStringLiteral("color: palette(mid);"));
    holder->setObjectName(QStringLiteral("reader-selection-divider"));
    return holder;
}

void ReaderSelectionMenu::showShareMenu(QToolButton* anchor) {
    // A share menu that has already closed has deleted itself and cleared the QPointer, so only
    // one still alive is disposed of here.
    if (shareMenu_) shareMenu_->deleteLater();
    shareMenu_ = new ShareMenu(shareText_, share_, this);
    shareMenu_->setAttribute(Qt::WA_DeleteOnClose);
    // The anchor's lower left corner, (0, 30) for a 30-high button, is where the menu opens.
    // popup() returns at once, so the menu has to outlive this function.
    shareMenu_->popup(anchor->mapToGlobal(QPoint(0, anchor->height())));
}

void ReaderSelectionMenu::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A capsule of the window's material with a hairline border inside its edge.
    const QRectF bounds = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    // Half the height turns the short sides into semicircles: a 38-high bar has bounds 37.5 high
    // and a radius of 18.75. The 0.25 inset is half the 0.5 pen, so the border's outer edge meets
    // the widget's edge without being clipped.
    const double radius = bounds.height() / 2;
    QColor material = palette().color(QPalette::Window);
    material.setAlphaF(0.94f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(material);
    painter.drawRoundedRect(bounds, radius, radius);
    // The outline pass has no brush, since a second coat of the translucent fill would make the
    // capsule more opaque.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(palette().color(QPalette::Mid), 0.5));
    painter.drawRoundedRect(bounds, radius, radius);
}

} // namespace tomelet
