/*
 * Shows dark capsules over the bottom of the reader: an offer to move to a page read on another
 * device, a preview of a page about to be opened, and a banner for going back or forward, with
 * matching toolbar buttons. What they show comes from the store's readingPosition. Its change
 * signal runs the overlay's refresh(), which fills in texts, decides what is visible and then
 * refreshes the toolbar buttons. The buttons change no widgets themselves: they call the store or
 * edit its state, and the display follows from the signal. mount() puts the pieces into a reader
 * view.
 */
#include "ui/reader/reader_position_overlay.h"

#include "platform/core/localization.h"
#include "reader/reader_relative_time.h"
#include "reader/reader_return_label.h"
#include "reader/reader_rgb.h"
#include "reader/reader_shortcut.h"
#include "ui/qt/accessibility.h"
#include "ui/qt/reader_icon.h"
#include "ui/reader/reader_floating_capsule.h"
#include "ui/reader/reader_return_history_menu.h"
#include "ui/reader/reader_view.h"

#include <QBoxLayout>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTextLayout>
#include <QToolBar>

#include <chrono>

namespace tomelet {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }
// The Japanese wording is itself the lookup key, so editing it at a call changes which entry is
// looked up.
QString ql(std::string_view japanese) { return qs(localized(japanese)); }
// In the keys, %@ takes a string and %lld a number, in the order of the arguments.
QString qf(std::string_view key, std::initializer_list<LocalizedArgument> arguments) {
    return qs(localizedFormat(key, arguments));
}

// The accent on the dark capsule: the system blue of a dark scheme.
QColor capsuleAccent() { return QColor(10, 132, 255); }

// Changes the listed roles in all colour groups, so text stays light in an inactive window too.
// PlaceholderText carries the dimmer white that makeLabel() uses for secondary text.
QPalette darkCapsulePalette(const QPalette& base) {
    QPalette p = base;
    const QColor primary(255, 255, 255);
    QColor secondary = primary;
    secondary.setAlphaF(0.6f);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::BrightText}) {
        p.setColor(role, primary);
    }
    p.setColor(QPalette::PlaceholderText, secondary);
    p.setColor(QPalette::Highlight, capsuleAccent());
    p.setColor(QPalette::Button, QColor(255, 255, 255, 30));
    p.setColor(QPalette::Window, QColor(0, 0, 0, 0));
    p.setColor(QPalette::Mid, QColor(255, 255, 255, 60));
    return p;
}

QFont scaled(const QWidget* widget, qreal factor, bool bold) {
    QFont font = widget->font();
    // A font set in pixels reports a point size of -1 and keeps its size; otherwise 10 points at a
    // factor of 0.95 become 9.5.
    if (font.pointSizeF() > 0) font.setPointSizeF(font.pointSizeF() * factor);
    font.setBold(bold);
    return font;
}

// Callout (a little under body), caption and the smallest caption.
QLabel* makeLabel(QWidget* parent, qreal factor, bool bold, bool secondary) {
    auto* label = new QLabel(parent);
    label->setFont(scaled(parent, factor, bold));
    if (secondary) label->setForegroundRole(QPalette::PlaceholderText);
    // Clicks pass through to the parent, so pressing the text of a composite button presses the
    // button.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

QToolButton* makeCloseButton(const QString& label, const QString& identifier, QWidget* parent) {
    auto* button = makeReaderIconButton(QStringLiteral("xmark"), label, label, identifier, parent);
    button->setFixedSize(28, 28);
    button->setIconSize(QSize(11, 11));
    return button;
}

// A plain button whose label is a row of child widgets; the whole rectangle takes clicks.
QToolButton* makeCompositeButton(QWidget* parent, const QString& identifier, QBoxLayout* content,
                                 const QMargins& padding) {
    auto* button = new QToolButton(parent);
    button->setObjectName(identifier);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    // The button can be reached with Tab, but a click on it doesn't take the focus from where it
    // was.
    button->setFocusPolicy(Qt::TabFocus);
    content->setContentsMargins(padding);
    button->setLayout(content);
    return button;
}

// A composite button is as large as the row it holds.
void fitToContent(QToolButton* button) {
    if (auto* layout = button->layout()) {
        // QToolButton works out its own size hint from its icon and text, not from child labels,
        // so the size is taken from the layout. As it is then fixed, this has to be called again
        // after a text change; activate() brings the layout up to date first.
        layout->activate();
        button->setFixedSize(layout->sizeHint());
    }
}

// The offer's line: at most two lines at `width`, the second cut with an
// ellipsis when the text runs on.
QString elidedToTwoLines(const QString& text, const QFont& font, int width, bool* cut) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    QString shown;
    *cut = false;
    for (int index = 0; index < 2; ++index) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        // The width must be set before the line's length is read, as it decides where the line
        // breaks.
        line.setLineWidth(width);
        const int end = line.textStart() + line.textLength();
        // If text is left after the second line, everything from that line's start is elided as
        // one piece. With 70 characters and breaks at 30 and 60, the second line ends at 60, so
        // characters 30 to 69 are cut to the width. A text of 50 ends there and is kept whole.
        if (index == 1 && end < text.size()) {
            shown += QFontMetrics(font).elidedText(text.mid(line.textStart()), Qt::ElideRight, width);
            *cut = true;
        } else {
            shown += text.mid(line.textStart(), line.textLength());
        }
    }
    layout.endLayout();
    // No line break is put between the two lines: the label wraps the text again at the same
    // width.
    return shown;
}

// Both the width the offer's text is cut at and the label's maximum width. The two must agree, or
// the label could wrap the cut text onto a third line.
constexpr int kOfferTextWidth = 300;

QString backKeys() { return qs(ReaderShortcut::withId("back").displayKeys()); }
QString forwardKeys() { return qs(ReaderShortcut::withId("forward").displayKeys()); }

} // namespace

ReaderOverlayCapsule::ReaderOverlayCapsule(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
    // Child widgets inherit this palette, so labels put on the capsule turn light without colours
    // of their own.
    setPalette(darkCapsulePalette(palette()));
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor(0, 0, 0, 89)); // 0.35
    shadow->setBlurRadius(20);             // Qt's blur radius reads twice a radius of 10
    shadow->setOffset(0, 4);
    setGraphicsEffect(shadow);
}

void ReaderOverlayCapsule::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half pixel keeps the one-pixel outline inside the widget and on whole pixels. A widget
    // of 100 by 40 gives a path of 99 by 39 with a radius of 19.5, which makes the short ends half
    // circles.
    const QRectF outer = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = std::min(outer.width(), outer.height()) / 2;
    QPainterPath path;
    path.addRoundedRect(outer, radius, radius);
    const auto ink = ReaderRGB::ink();
    QColor fill = QColor::fromRgbF(float(ink.red), float(ink.green), float(ink.blue), 0.94f);
    painter.fillPath(path, fill);
    painter.setPen(QPen(QColor(255, 255, 255, 31), 1)); // white at 0.12
    painter.drawPath(path);
}

// Empties both histories instead of just hiding the banner, so the toolbar buttons are disabled
// too. It works on a copy and assigns it back whole, which leaves the offer and the preview as
// they were. With nothing to clear it returns before the assignment.
void dismissReturnBanner(NativeReaderStore& store) {
    auto state = store.readingPosition.get();
    if (state.returnHistory.back.empty() && state.returnHistory.forward.empty()) return;
    state.returnHistory.back.clear();
    state.returnHistory.forward.clear();
    store.readingPosition = std::move(state);
}

// ---- toolbar

ReaderReturnToolbar::ReaderReturnToolbar(std::shared_ptr<NativeReaderStore> store, QWidget* parent)
    : store_(store) {
    // The handlers hold the store weakly, so the buttons don't keep it alive and a click after it
    // is gone does nothing.
    std::weak_ptr<NativeReaderStore> weak = store;
    back_ = new QToolButton(parent);
    back_->setObjectName(QStringLiteral("reader-return-toolbar"));
    back_->setText(ql("戻る"));
    back_->setIcon(readerSymbolIcon(QStringLiteral("chevron.backward"), back_));
    back_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // The button and its arrow act separately: a click goes back, the arrow opens the history.
    back_->setPopupMode(QToolButton::MenuButtonPopup);
    back_->setAutoRaise(true);
    auto* menu = new QMenu(back_);
    menu->setObjectName(QStringLiteral("reader-return-history"));
    // Filled whenever it is about to open, so changes to the history need no update of the menu.
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu, weak] { fillReturnHistoryMenu(*menu, weak.lock()); });
    back_->setMenu(menu);
    QObject::connect(back_, &QToolButton::clicked, back_, [weak] {
        if (auto s = weak.lock()) s->goBack();
    });

    forward_ = new QToolButton(parent);
    forward_->setObjectName(QStringLiteral("reader-forward-toolbar"));
    forward_->setText(ql("進む"));
    forward_->setIcon(readerSymbolIcon(QStringLiteral("chevron.forward"), forward_));
    forward_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    forward_->setAutoRaise(true);
    QObject::connect(forward_, &QToolButton::clicked, forward_, [weak] {
        if (auto s = weak.lock()) s->goForward();
    });
    refresh();
}

// Runs once from the constructor and later from the overlay's refresh(), since this class listens
// to no signal itself.
void ReaderReturnToolbar::refresh() {
    auto store = store_.lock();
    if (!store || !back_ || !forward_) return;
    const auto& history = store->readingPosition.get().returnHistory;
    // The last entry of a history names the page: with pages 3 and 12 in the back list, the help
    // speaks of page 12. An empty list gives the text without a page.
    const QString backHelp = history.back.empty()
                                 ? qf("戻る（%@）", {backKeys().toStdString()})
                                 : qf("%lldページへ戻る（%@）",
                                      {history.back.back().location.pageNumber, backKeys().toStdString()});
    const QString forwardHelp = history.forward.empty()
                                    ? qf("進む（%@）", {forwardKeys().toStdString()})
                                    : qf("%lldページへ進む（%@）",
                                         {history.forward.back().location.pageNumber, forwardKeys().toStdString()});
    // An empty history disables its button but doesn't hide it, so the toolbar keeps its
    // arrangement.
    back_->setEnabled(!history.back.empty());
    forward_->setEnabled(!history.forward.empty());
    setAccessibility(back_, QStringLiteral("reader-return-toolbar"), ql("戻る"), {}, backHelp);
    setAccessibility(forward_, QStringLiteral("reader-forward-toolbar"), ql("進む"), {}, forwardHelp);
}

// ---- overlay

ReaderPositionOverlay::ReaderPositionOverlay(std::shared_ptr<NativeReaderStore> store,
                                             std::function<SystemTime()> now, QWidget* parent)
    : QWidget(parent), store_(std::move(store)), now_(std::move(now)) {
    setObjectName(QStringLiteral("reader-position-overlay"));
    if (!now_) now_ = [] { return std::chrono::system_clock::now(); };
    auto* column = new QVBoxLayout(this);
    column->setSpacing(0);
    // Ties the overlay to its layout's size hint, so it grows and shrinks with the capsules shown.
    column->setSizeConstraint(QLayout::SetFixedSize);
    // The build order is the order from top to bottom: offer, preview, banner. All three must
    // exist before refresh(), which uses their widgets without checking.
    buildOffer();
    buildPreview();
    buildBanner();
    connections_.push_back(store_->readingPosition.changed.connect([this] { refresh(); }));
    refresh();
}

// The signal's handler holds a plain pointer to the overlay, so the connection is dropped first,
// before the members that refresh() uses are destroyed.
ReaderPositionOverlay::~ReaderPositionOverlay() { connections_.clear(); }

void ReaderPositionOverlay::buildOffer() {
    offer_ = new ReaderOverlayCapsule(this);
    offer_->setObjectName(QStringLiteral("reader-remote-position"));
    auto* row = new QHBoxLayout(offer_);
    row->setContentsMargins(8, 6, 6, 6);
    row->setSpacing(10);
    row->addSpacing(6);
    auto* symbol = new QLabel(offer_);
    symbol->setPixmap(readerIcon(QStringLiteral("arrow.triangle.2.circlepath"), capsuleAccent()).pixmap(16, 16));
    symbol->setAccessibleName(QString());
    row->addWidget(symbol);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    offerTitle_ = makeLabel(offer_, 0.95, true, false);
    offerTitle_->setObjectName(QStringLiteral("reader-remote-position-title"));
    offerTitle_->setWordWrap(true);
    offerTitle_->setMaximumWidth(kOfferTextWidth);
    offerTime_ = makeLabel(offer_, 0.8, false, true);
    offerTime_->setObjectName(QStringLiteral("reader-remote-position-time"));
    texts->addWidget(offerTitle_);
    texts->addWidget(offerTime_);
    row->addLayout(texts);
    moveButton_ = new QPushButton(ql("移動"), offer_);
    moveButton_->setObjectName(QStringLiteral("reader-remote-position-move"));
    moveButton_->setDefault(true);
    moveButton_->setCursor(Qt::PointingHandCursor);
    moveButton_->setFont(scaled(offer_, 0.9, false));
    // name() gives the accent as #0a84ff, a form the style sheet can read.
    moveButton_->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: white; border: none;"
                                              " border-radius: 6px; padding: 3px 10px; }")
                                   .arg(capsuleAccent().name()));
    row->addWidget(moveButton_);
    offerDismissButton_ = makeCloseButton(ql("ほかの端末の位置の案内を閉じる"),
                                          QStringLiteral("reader-remote-position-dismiss"), offer_);
    row->addWidget(offerDismissButton_);
    layout()->addWidget(offer_);
    // Centred, the capsule keeps its own width; without an alignment it would be stretched to the
    // width of the column.
    layout()->setAlignment(offer_, Qt::AlignHCenter);

    std::weak_ptr<NativeReaderStore> weak = store_;
    // The handler only tells the store. The offer is hidden or changed by refresh() once the
    // reading position changes, not here.
    connect(moveButton_, &QPushButton::clicked, this, [weak] {
        if (auto s = weak.lock()) s->acceptRemoteReadingPosition();
    });
    connect(offerDismissButton_, &QToolButton::clicked, this, [weak] {
        if (auto s = weak.lock()) s->dismissRemoteReadingPosition();
    });
}

void ReaderPositionOverlay::buildPreview() {
    preview_ = new ReaderOverlayCapsule(this);
    preview_->setObjectName(QStringLiteral("reader-page-preview"));
    // The page view under it shows the previewed page; clicks go there.
    preview_->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* stack = new QVBoxLayout(preview_);
    stack->setContentsMargins(16, 9, 16, 9);
    stack->setSpacing(2);
    previewTitle_ = makeLabel(preview_, 0.95, true, false);
    QPalette accent = previewTitle_->palette();
    // Labels draw in WindowText unless given another role, so this colours the title alone; the
    // detail line uses PlaceholderText.
    accent.setColor(QPalette::WindowText, capsuleAccent());
    previewTitle_->setPalette(accent);
    previewDetail_ = makeLabel(preview_, 0.85, false, true);
    for (auto* label : {previewTitle_, previewDetail_}) {
        label->setAlignment(Qt::AlignHCenter);
        stack->addWidget(label, 0, Qt::AlignHCenter);
    }
    layout()->addWidget(preview_);
    layout()->setAlignment(preview_, Qt::AlignHCenter);
}

void ReaderPositionOverlay::buildBanner() {
    banner_ = new ReaderOverlayCapsule(this);
    banner_->setObjectName(QStringLiteral("reader-return-banner"));
    auto* row = new QHBoxLayout(banner_);
    row->setContentsMargins(8, 4, 6, 4);
    row->setSpacing(4);

    auto* backRow = new QHBoxLayout;
    backRow->setSpacing(8);
    // Made without a parent because the button that will hold it doesn't exist yet; it becomes the
    // button's child below.
    auto* backSymbol = new QLabel;
    backSymbol->setPixmap(readerIcon(QStringLiteral("arrow.uturn.backward"), capsuleAccent()).pixmap(15, 15));
    backSymbol->setAttribute(Qt::WA_TransparentForMouseEvents);
    backRow->addWidget(backSymbol);
    auto* backTexts = new QVBoxLayout;
    backTexts->setSpacing(1);
    // The button comes before its labels, which need it as their parent and scale their fonts from
    // its font. The row is already its layout when they are added.
    returnButton_ = makeCompositeButton(banner_, QStringLiteral("reader-return-button"), backRow, QMargins(8, 5, 8, 5));
    returnTitle_ = makeLabel(returnButton_, 0.95, true, false);
    returnReason_ = makeLabel(returnButton_, 0.75, false, true);
    backTexts->addWidget(returnTitle_);
    backTexts->addWidget(returnReason_);
    backRow->addLayout(backTexts);
    backSymbol->setParent(returnButton_);
    row->addWidget(returnButton_);

    divider_ = new QFrame(banner_);
    divider_->setObjectName(QStringLiteral("reader-return-divider"));
    divider_->setFrameShape(QFrame::VLine);
    divider_->setFixedHeight(26);
    QPalette line = divider_->palette();
    // A plain line frame is drawn in WindowText, so this one role sets the divider's colour, white
    // at about 0.24.
    line.setColor(QPalette::WindowText, QColor(255, 255, 255, 60));
    divider_->setPalette(line);
    row->addWidget(divider_);

    auto* forwardRow = new QHBoxLayout;
    forwardRow->setSpacing(6);
    forwardButton_ =
        makeCompositeButton(banner_, QStringLiteral("reader-forward-button"), forwardRow, QMargins(8, 6, 8, 6));
    auto* forwardText = makeLabel(forwardButton_, 0.95, true, false);
    // refresh() finds the label by this name and uses it unchecked, so the two names must stay the
    // same.
    forwardText->setObjectName(QStringLiteral("reader-forward-title"));
    auto* forwardSymbol = new QLabel(forwardButton_);
    forwardSymbol->setPixmap(readerIcon(QStringLiteral("arrow.uturn.forward"), QColor(Qt::white)).pixmap(15, 15));
    forwardSymbol->setAttribute(Qt::WA_TransparentForMouseEvents);
    forwardRow->addWidget(forwardText);
    forwardRow->addWidget(forwardSymbol);
    row->addWidget(forwardButton_);

    dismissButton_ = makeCloseButton(ql("戻る位置の案内を閉じる"), QStringLiteral("reader-return-dismiss"), banner_);
    row->addWidget(dismissButton_);
    layout()->addWidget(banner_);
    layout()->setAlignment(banner_, Qt::AlignHCenter);

    std::weak_ptr<NativeReaderStore> weak = store_;
    connect(returnButton_, &QToolButton::clicked, this, [weak] {
        if (auto s = weak.lock()) s->goBack();
    });
    connect(forwardButton_, &QToolButton::clicked, this, [weak] {
        if (auto s = weak.lock()) s->goForward();
    });
    connect(dismissButton_, &QToolButton::clicked, this, [weak] {
        if (auto s = weak.lock()) dismissReturnBanner(*s);
    });
    returnButton_->setContextMenuPolicy(Qt::CustomContextMenu);
    // The point arrives in the button's coordinates, while popup() wants screen coordinates.
    connect(returnButton_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        historyMenu()->popup(returnButton_->mapToGlobal(at));
    });
}

// The menu is made on first use and then kept as a child of the overlay, but filled from the
// current history at each call.
QMenu* ReaderPositionOverlay::historyMenu() {
    if (!historyMenu_) {
        historyMenu_ = new QMenu(this);
        historyMenu_->setObjectName(QStringLiteral("reader-return-history"));
    }
    fillReturnHistoryMenu(*historyMenu_, store_);
    return historyMenu_;
}

// Brings the widgets in line with the state. A preview hides both the offer and the banner, which
// come back when it ends if their state still holds; the offer and the banner can show together.
// The texts of a hidden part may be out of date, because they are set again before it is shown.
void ReaderPositionOverlay::refresh() {
    const auto& state = store_->readingPosition.get();
    const auto& history = state.returnHistory;
    const bool previewing = state.preview.has_value();

    const bool offering = state.remoteOffer.has_value() && !previewing;
    if (offering) {
        const auto& offer = *state.remoteOffer;
        const auto page = offer.location.pageNumber;
        const QString title = qf("%@で%lldページを読みました", {offer.deviceName, page});
        bool cut = false;
        offerTitle_->setText(elidedToTwoLines(title, offerTitle_->font(), kOfferTextWidth, &cut));
        // Cut to two lines only at the full width, so the label keeps it.
        offerTitle_->setMinimumWidth(cut ? kOfferTextWidth : 0);
        offerTitle_->setToolTip(cut ? title : QString());
        // The accessible name has the whole sentence even when the visible text is cut.
        offerTitle_->setAccessibleName(title);
        // The age is measured at this moment and stays as written until the next refresh.
        offerTime_->setText(qs(relativeTimeText(offer.updatedAt.date, now_())));
        setAccessibility(moveButton_, QStringLiteral("reader-remote-position-move"), qf("%lldページへ移動", {page}));
    }
    offer_->setVisible(offering);

    if (previewing) {
        previewTitle_->setText(qf("%lldページをプレビュー中", {state.preview->pageNumber}));
        // The preview's page is where the reader would go, the current page where they still are:
        // previewing page 40 from page 12 shows 40 in the title and 12 here.
        previewDetail_->setText(qf("離すとこのページへ移動 · 今は%lldページ", {state.current.pageNumber}));
        setAccessibility(preview_, QStringLiteral("reader-page-preview"),
                         previewTitle_->text() + QStringLiteral("、") + previewDetail_->text());
    }
    preview_->setVisible(previewing);

    const bool hasBack = !history.back.empty();
    const bool hasForward = !history.forward.empty();
    const bool banner = !previewing && (hasBack || hasForward);
    if (hasBack) {
        // The last entry is the newest, and gives both the page and the reason shown under it.
        const auto& newest = history.back.back();
        const auto label = returnLabel(newest.reason);
        returnTitle_->setText(qf("%lldページへ戻る", {newest.location.pageNumber}));
        returnReason_->setText(qs(label));
        setAccessibility(returnButton_, QStringLiteral("reader-return-button"),
                         qf("%lldページへ戻る、%@", {newest.location.pageNumber, label}));
        // Comes after both texts are set, since the wider of them decides the button's width.
        fitToContent(returnButton_);
    }
    if (hasForward) {
        auto* text = forwardButton_->findChild<QLabel*>(QStringLiteral("reader-forward-title"));
        const auto title = qf("%lldページへ進む", {history.forward.back().location.pageNumber});
        text->setText(title);
        setAccessibility(forwardButton_, QStringLiteral("reader-forward-button"), title);
        fitToContent(forwardButton_);
    }
    returnButton_->setVisible(hasBack);
    // The divider separates two buttons, so it shows only when both are there.
    divider_->setVisible(hasBack && hasForward);
    forwardButton_->setVisible(hasForward);
    banner_->setVisible(banner);

    // Nothing to click: the page below takes every click, margins included.
    const bool interactive = offering || banner;
    // The attribute covers the child widgets too, so it must be off whenever the offer or the
    // banner has buttons to press.
    setAttribute(Qt::WA_TransparentForMouseEvents, !interactive);
    const bool any = offering || previewing || banner;
    // With nothing shown the margins go as well; otherwise the empty overlay would still take up
    // 32 by 14 pixels.
    layout()->setContentsMargins(any ? QMargins(16, 0, 16, 14) : QMargins());
    static_cast<QVBoxLayout*>(layout())->setSpacing(offering && (previewing || banner) ? 8 : 0);
    // Still null during the constructor's own refresh(), as mount() sets it afterwards; the
    // toolbar object fills itself in when it is made.
    if (toolbar_) toolbar_->refresh();
    adjustSize();
    // The overlay has just resized itself; this tells a layout around it that its size hint may
    // have changed.
    updateGeometry();
}

ReaderPositionOverlay* ReaderPositionOverlay::mount(ReaderView& view) {
    // The time comes from the view's clock, not the system's, so ages follow the same clock as the
    // view. The function keeps a reference to the view, which must therefore outlive the overlay's
    // use of it.
    auto* overlay = new ReaderPositionOverlay(view.sharedStore(), [&view] {
        return view.actor().clock().wallNow();
    });
    overlay->toolbar_ = std::make_unique<ReaderReturnToolbar>(view.sharedStore(), view.toolbar());
    // Both buttons go under one entry name, back before forward.
    view.addToolbarEntry(kToolbarEntry, overlay->toolbar_->back());
    view.addToolbarEntry(kToolbarEntry, overlay->toolbar_->forward());
    view.setBottomOverlay(overlay);
    return overlay;
}

} // namespace tomelet
