/*
 * Connects the buttons of a tool bar and a status area to the window model, the store and the
 * figure queue. A click writes a model flag or setting, or calls a store; change signals then
 * redraw the queue and view buttons, so these follow the state whoever changed it. The queue popup
 * is tied to showingImportQueue in both directions: the flag opens and closes it, and hiding it by
 * other means resets the flag. The status area listens to the same two queues and to the status
 * message, and hides itself when there is nothing to show.
 */
#include "ui/library/library_toolbar.h"

#include "account/authentication_store.h"
#include "library/processing_queue_presentation.h"
#include "platform/core/localization.h"
#include "ui/library/choice_menu_style.h"
#include "ui/library/library_palette.h"
#include "ui/library/processing_queue_view.h"
#include "ui/qt/accessibility.h"

#include <QActionGroup>
#include <QMenu>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScreen>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <algorithm>

namespace tomelet {

namespace {

QString text(std::string_view japanese) { return QString::fromStdString(localized(japanese)); }

// Keeps the symbol's name as a property next to the icon, since the name cannot be read back from
// a QIcon.
void setSymbol(QAbstractButton* button, const char* name) {
    button->setProperty("systemImage", QString::fromLatin1(name));
    button->setIcon(librarySymbol(name, libraryPalette::primaryText()));
}

// A button of the bar, drawn as the bar draws its own: the symbol beside the
// label, raised under the pointer. It follows the bar's button style and icon
// size, and Tab still reaches it.
// A button that opens a menu: a chevron just after the label, as tall as a
// letter's x-height and drawn in the label's colour, in place of the style's
// few-pixel corner mark. The button is as wide as its label and the chevron:
// the room the style keeps for its own mark is left out.
class MenuToolButton final : public QToolButton {
public:
    // The gap between the label and the chevron, and the chevron's width.
    static constexpr int kArrowGap = 5;
    // Sets the height too: paintEvent draws the chevron half as tall as it is wide, so 9 px gives
    // 4.5.
    static constexpr int kArrowWidth = 9;

    // Takes the style's own menu room off the usual hint and adds the chevron's. Beside an icon
    // the width is built up anew and only the height is kept: with a frame of 1, a 16 px icon and
    // 50 px of text it is 2 + 2 + (16 + 4 + 50) + 16 = 90.
    QSize sizeHint() const override {
        QSize size = QToolButton::sizeHint() - styleMarkRoom();
        if (toolButtonStyle() != Qt::ToolButtonTextBesideIcon) return size + QSize(arrowRoom(), 0);
        // The icon (centred in its room of 4 px more), the text, the
        // chevron, and the frame on both sides: none of the room the style
        // keeps after a label, which would stand between it and the chevron.
        const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
        // Inside this class text() is the button's own label, not the translating helper above,
        // which the member hides.
        const int label = (icon().isNull() ? 0 : iconSize().width() + 4) + fontMetrics().horizontalAdvance(text());
        size.setWidth(2 * frame + 2 + label + arrowRoom());
        return size;
    }
    // Equal to the size hint, so that a layout does not squeeze the button until the chevron runs
    // into the label.
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QStylePainter painter(this);
        QStyleOptionToolButton option;
        initStyleOption(&option);
        // Without this flag the style leaves out its own menu mark, which would otherwise appear
        // in addition to the chevron.
        option.features &= ~QStyleOptionToolButton::HasMenu;
        // The panel over the whole button, then the label in the room left of the arrow.
        QStyleOptionToolButton panel = option;
        // The style would centre or place the label in the full width, so the panel is drawn
        // without text and icon and the label follows on its own in a narrower rectangle.
        panel.text.clear();
        panel.icon = QIcon();
        painter.drawComplexControl(QStyle::CC_ToolButton, panel);
        QStyleOptionToolButton label = option;
        const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, this);
        label.rect = rect().adjusted(frame, frame, -frame - arrowRoom(), -frame);
        painter.drawControl(QStyle::CE_ToolButtonLabel, label);
        const QColor ink = palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText);
        const double half = kArrowWidth / 2.0;
        // Placed from the label's end rather than the button's edge, so the gap stays the same
        // when the button is wider than it needs. In the 90 px example the label ends at 1 + 20 +
        // 50 = 71, the centre is 80.5 and the chevron runs from 76 to 85.
        const QPointF centre(labelRight(label) + kArrowGap + half, height() / 2.0 + 1);
        QPainterPath chevron;
        chevron.moveTo(centre.x() - half, centre.y() - half / 2);
        chevron.lineTo(centre.x(), centre.y() + half / 2);
        chevron.lineTo(centre.x() + half, centre.y() - half / 2);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(ink, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(chevron);
    }

private:
    // Gap, chevron and 2 px to spare after it: 5 + 9 + 2 = 16. sizeHint and paintEvent both use
    // this sum, so the room asked for is the room left free.
    static int arrowRoom() { return kArrowGap + kArrowWidth + 2; }

    // What the style adds to a button's width for a menu it marks itself.
    QSize styleMarkRoom() const {
        // Asks the style for the size of the same content with and without a menu. The content
        // size is arbitrary, as only the difference counts; it is held at 0 or more so that
        // subtracting it cannot widen the button.
        QStyleOptionToolButton marked;
        initStyleOption(&marked);
        QStyleOptionToolButton plain = marked;
        plain.features &= ~(QStyleOptionToolButton::HasMenu | QStyleOptionToolButton::MenuButtonPopup);
        const QSize content(100, 20);
        const QSize extra = style()->sizeFromContents(QStyle::CT_ToolButton, &marked, content, this) -
                            style()->sizeFromContents(QStyle::CT_ToolButton, &plain, content, this);
        return QSize(std::max(0, extra.width()), 0);
    }

    // Where the label's last pixel lies: the text's end (beside the icon or
    // alone), else the icon's, within `label.rect` laid out as the style
    // lays out a tool button's label.
    int labelRight(const QStyleOptionToolButton& label) const {
        // Must agree with the rectangle and font the label is drawn with. Centred layouts end half
        // their width right of the middle: 50 px of text around x = 40 ends at 65.
        const QRect area = label.rect;
        const int textWidth = label.text.isEmpty() ? 0 : fontMetrics().horizontalAdvance(label.text);
        switch (label.toolButtonStyle) {
        case Qt::ToolButtonIconOnly:
            return area.center().x() + label.iconSize.width() / 2;
        case Qt::ToolButtonTextOnly:
            return area.center().x() + textWidth / 2;
        case Qt::ToolButtonTextUnderIcon:
            return area.center().x() + std::max(textWidth, label.iconSize.width()) / 2;
        default:
            // Beside the icon: icon, 4 px, text, from the left.
            return area.left() + (label.icon.isNull() ? 0 : label.iconSize.width() + 4) + textWidth;
        }
    }
};

// Creates a button that keeps up with the bar's later changes of style and icon size; the button
// is the receiver, so those connections end with it. TabFocus lets the keyboard reach it without a
// click taking the focus. The bar becomes its parent.
QToolButton* addToolButton(QToolBar* bar, const QString& identifier, const QString& label = {}, bool opensMenu = false) {
    QToolButton* button = opensMenu ? new MenuToolButton : new QToolButton;
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::TabFocus);
    button->setToolButtonStyle(bar->toolButtonStyle());
    button->setIconSize(bar->iconSize());
    QObject::connect(bar, &QToolBar::toolButtonStyleChanged, button, &QToolButton::setToolButtonStyle);
    QObject::connect(bar, &QToolBar::iconSizeChanged, button, &QToolButton::setIconSize);
    setAccessibility(button, identifier, label);
    button->setText(label);
    bar->addWidget(button);
    return button;
}

// A tool button that opens its menu at once.
void attachMenu(QToolButton* button, QMenu* menu) {
    // setMenu does not take ownership; the menus here are made as children of their button and are
    // deleted with it.
    button->setPopupMode(QToolButton::InstantPopup);
    button->setMenu(menu);
}

// The popup under the queue button; a click elsewhere closes it without
// reaching what was clicked, so a click on the button itself only closes it.
class QueuePopup final : public QFrame {
public:
    // The callback runs on every hide of the popup, including one the toolbar asks for itself, so
    // the callback has to tell the cases apart.
    QueuePopup(std::function<void()> hidden, QWidget* parent) : QFrame(parent, Qt::Popup), hidden_(std::move(hidden)) {
        setObjectName(QStringLiteral("import-queue-popover"));
        setAttribute(Qt::WA_NoMouseReplay);
        setFrameShape(QFrame::StyledPanel);
    }

protected:
    void hideEvent(QHideEvent* event) override {
        QFrame::hideEvent(event);
        if (hidden_) hidden_();
    }

private:
    std::function<void()> hidden_;
};

} // namespace

// ---- elided line

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
    // The text is shown as written and on one line. The Ignored policy keeps the width of the text
    // out of the layout, so a long message takes the room there is instead of asking for more.
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

// Keeps the whole text, as the label itself may hold only a shortened one; the tooltip shows it in
// full.
void ElidedLabel::setFullText(const QString& text) {
    full_ = text;
    setToolTip(text);
    elide();
}

// A width of 0 lets the window become narrower than the text; the height stays that of the label.
QSize ElidedLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

// Shortens again from the full text, so words cut in a narrow window come back when it grows.
void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

// Measures inside the margins: with 10 px on each side a label 300 px wide has 280 for text. Line
// breaks become spaces to keep one line. Before there is any width the text is set whole, and the
// next resize shortens it.
void ElidedLabel::elide() {
    const int width = contentsRect().width();
    QString shown = full_;
    shown.replace(QLatin1Char('\n'), QLatin1Char(' '));
    setText(width > 0 ? fontMetrics().elidedText(shown, Qt::ElideRight, width) : shown);
}

// ---- toolbar

LibraryToolbar::LibraryToolbar(LibraryWindowModel& model, FigureDescriptionQueue& figureQueue,
                               Dependencies dependencies, QToolBar* bar, QWidget* window)
    : QObject(window), model_(model), store_(model.store()), figureQueue_(figureQueue),
      deps_(std::move(dependencies)), window_(window),
      addPDF_(addToolButton(bar, QStringLiteral("add-pdf-button"), text("PDFを追加"))),
      queue_(addToolButton(bar, QStringLiteral("import-queue-button"))),
      viewOptions_(addToolButton(bar, QStringLiteral("library-view-options"), text("表示と並べ替え"), true)),
      viewOptionsMenu_(new QMenu(viewOptions_)),
      reload_(addToolButton(bar, QStringLiteral("reload-button"), text("更新"))),
      account_(addToolButton(bar, QStringLiteral("account-menu"), text("アカウント"), true)),
      accountMenu_(new QMenu(account_)) {
    // The initialisers above run in the order the members are declared in the class, whatever the
    // order of this list. That order is therefore the order of the buttons in the bar, and each
    // menu must be declared after the button it takes as parent.
    setSymbol(addPDF_, "plus");
    connect(addPDF_, &QToolButton::clicked, this, [this] { model_.showingImporter = true; });

    // Only flips the flag; showingImportQueueChanged opens or closes the popup in response.
    connect(queue_, &QToolButton::clicked, this, [this] { model_.showingImportQueue = !*model_.showingImportQueue; });

    attachMenu(viewOptions_, viewOptionsMenu_);
    viewOptionsMenu_->setObjectName(QStringLiteral("library-view-options-menu"));
    useChoiceMenuStyle(viewOptionsMenu_);
    viewOptionsMenu_->addSection(text("表示"));
    auto* layouts = new QActionGroup(viewOptionsMenu_);
    layouts->setExclusive(true);
    // refreshViewOptions finds these actions by position, grid at 0 and list at 1, so the order
    // must not change on its own.
    for (auto layout : {LibraryLayout::grid, LibraryLayout::list}) {
        auto* action = viewOptionsMenu_->addAction(
            librarySymbol(layout == LibraryLayout::grid ? "square.grid.2x2" : "list.bullet", libraryPalette::primaryText()),
            QString::fromStdString(title(layout)));
        action->setCheckable(true);
        layouts->addAction(action);
        // triggered comes from a choice in the menu and not from setChecked, so the ticks set by
        // refreshViewOptions do not write the layout back to the model.
        connect(action, &QAction::triggered, this, [this, layout] { model_.setLayout(layout); });
        layoutActions_.push_back(action);
    }
    viewOptionsMenu_->addSection(text("並べ替え"));
    auto* sorts = new QActionGroup(viewOptionsMenu_);
    sorts->setExclusive(true);
    // The position of each action must equal the numeric value of its sort order, because
    // refreshViewOptions compares the two to place the tick.
    for (auto sort : {LibrarySortOrder::recentlyRead, LibrarySortOrder::recentlyAdded, LibrarySortOrder::title,
                      LibrarySortOrder::author}) {
        auto* action = viewOptionsMenu_->addAction(QString::fromStdString(title(sort)));
        action->setCheckable(true);
        sorts->addAction(action);
        connect(action, &QAction::triggered, this, [this, sort] { model_.setSort(sort); });
        sortActions_.push_back(action);
    }
    connect(viewOptionsMenu_, &QMenu::aboutToShow, this, [this] { refreshViewOptions(); });

    setSymbol(reload_, "arrow.clockwise");
    connect(reload_, &QToolButton::clicked, this, [this] { store_.loadBooks(); });

    setSymbol(account_, "person.crop.circle");
    attachMenu(account_, accountMenu_);
    // Rebuilt at each opening, since the address and the mode are read at that moment and no
    // signal here reports their change.
    connect(accountMenu_, &QMenu::aboutToShow, this, [this] { rebuildAccountMenu(); });
    rebuildAccountMenu();

    // Both queues feed the one button, so a change in either recounts the sum.
    connections_.push_back(store_.importQueue.changed.connect([this] { refreshQueueButton(); }));
    connections_.push_back(figureQueue_.items.changed.connect([this] { refreshQueueButton(); }));
    connections_.push_back(model_.settingsChanged.connect([this] { refreshViewOptions(); }));
    connections_.push_back(model_.showingImportQueue.changed.connect([this] { showingImportQueueChanged(); }));
    refreshQueueButton();
    refreshViewOptions();
}

// Drops the connections first, so no signal calls into an object being torn down. popup_ is null
// before the delete begins, so nothing that runs meanwhile can reach the old popup through it.
LibraryToolbar::~LibraryToolbar() {
    connections_.clear();
    delete std::exchange(popup_, nullptr);
}

// The view exists only while the popup is open; otherwise the result is null.
ProcessingQueueView* LibraryToolbar::queueView() const {
    return popup_ ? popup_->findChild<ProcessingQueueView*>() : nullptr;
}

// The count adds up both queues, but they differ in what makes the button active: an import must
// be active itself, while one unfinished figure item is enough. Two waiting imports alone give 2
// and inactive; with one figure item they give 3 and active.
void LibraryToolbar::refreshQueueButton() {
    const auto count = store_.unfinishedQueueItemCount() + figureQueue_.unfinishedItemCount();
    const bool active = store_.hasActiveQueueItem() || figureQueue_.unfinishedItemCount() >= 1;
    queue_->setText(QString::fromStdString(queueButtonTitle(count)));
    setSymbol(queue_, queueButtonSymbol(active));
}

void LibraryToolbar::refreshViewOptions() {
    const auto layout = model_.layout();
    const char* symbol = layout == LibraryLayout::list ? "list.bullet" : "square.grid.2x2";
    setSymbol(viewOptions_, symbol);
    layoutActions_[0]->setChecked(layout == LibraryLayout::grid);
    layoutActions_[1]->setChecked(layout == LibraryLayout::list);
    const auto sort = model_.sort();
    // Relies on the actions having been added in the order of the enum's values.
    for (std::size_t i = 0; i < sortActions_.size(); ++i) sortActions_[i]->setChecked(static_cast<std::size_t>(sort) == i);
}

void LibraryToolbar::rebuildAccountMenu() {
    // Clearing deletes the old actions, which the menu owns, and their connections with them, so
    // repeated rebuilding does not pile up handlers.
    accountMenu_->clear();
    // A mode function passed in by the owner takes precedence over the general lookup.
    const auto mode = deps_.authenticationMode ? deps_.authenticationMode() : resolveAuthenticationMode();
    const bool enabled = mode != AuthenticationMode::disabled;
    if (deps_.authentication && deps_.authentication->email()) {
        auto* address = accountMenu_->addAction(QString::fromStdString(*deps_.authentication->email()));
        address->setObjectName(QStringLiteral("account-email"));
        // The address is there to be read, not chosen.
        address->setEnabled(false);
    }
    auto* signOut = accountMenu_->addAction(text("ログアウト"));
    signOut->setObjectName(QStringLiteral("account-sign-out"));
    signOut->setEnabled(enabled);
    connect(signOut, &QAction::triggered, this, [this] {
        if (deps_.authentication) deps_.authentication->signOut();
    });
    auto* deletion = accountMenu_->addAction(text("アカウントを削除"));
    deletion->setObjectName(QStringLiteral("account-delete"));
    deletion->setEnabled(enabled);
    // Only raises the flag; nothing is deleted here.
    connect(deletion, &QAction::triggered, this, [this] { model_.showingAccountDeletion = true; });
}

void LibraryToolbar::showingImportQueueChanged() {
    if (!*model_.showingImportQueue) {
        if (popup_) {
            // popup_ is emptied before hide(), because hiding runs the popup's callback, which
            // then finds no popup and leaves the flag alone. The delete is deferred because this
            // call may itself come from the popup's hideEvent, after a click elsewhere, and the
            // popup must survive until that handler returns.
            auto* closing = std::exchange(popup_, nullptr);
            closing->hide();
            closing->deleteLater();
        }
        return;
    }
    // At most one popup exists; setting the flag again keeps the open one.
    if (popup_) return;
    popup_ = new QueuePopup(
        [this] {
            // True only when the popup was hidden by something other than the flag. Resetting the
            // flag then leads to the closing branch above, which discards the popup.
            if (popup_ && *model_.showingImportQueue) model_.showingImportQueue = false;
        },
        window_);
    auto* layout = new QVBoxLayout(popup_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new ProcessingQueueView(store_, figureQueue_));
    // Gives the popup its final size first, as its width is needed to centre it.
    popup_->adjustSize();
    // Centred under the button, moved sideways as far as it takes to stay on
    // the button's screen.
    const QPoint below = queue_->mapToGlobal(QPoint(queue_->width() / 2, queue_->height()));
    int left = below.x() - popup_->width() / 2;
    if (auto* screen = queue_->screen()) {
        const QRect area = screen->availableGeometry();
        // QRect::right() is the last pixel inside, hence the + 1. On a screen from 0 to 1919 a 400
        // px popup centred under x = 1900 would start at 1700 and is moved to 1520. The left limit
        // is applied last, so a popup wider than the screen still shows its left edge.
        left = std::max(area.left(), std::min(left, area.right() + 1 - popup_->width()));
    }
    popup_->move(left, below.y() + 4);
    popup_->show();
}

// ---- status area

LibraryStatusArea::LibraryStatusArea(LibraryWindowModel& model, FigureDescriptionQueue& figureQueue, QWidget* parent)
    : QWidget(parent), store_(model.store()), figureQueue_(figureQueue),
      bar_(new ProcessingQueueStatusBar(model.store(), figureQueue, [&model] { model.showingImportQueue = true; })),
      divider_(new QFrame), status_(new ElidedLabel) {
    // The bar's callback above holds the model by reference, so the model must outlive this area.
    setObjectName(QStringLiteral("library-status-area"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(bar_);
    divider_->setFrameShape(QFrame::HLine);
    divider_->setFrameShadow(QFrame::Plain);
    divider_->setObjectName(QStringLiteral("import-queue-divider"));
    column->addWidget(divider_);
    setAccessibility(status_, QStringLiteral("processing-status"));
    status_->setFont(libraryFont(LibraryTextStyle::caption));
    setTextColour(status_, libraryPalette::secondaryText());
    status_->setContentsMargins(10, 6, 10, 6);
    column->addWidget(status_);
    // Three independent sources decide what is visible, and each runs the same full refresh, so
    // the order of their changes does not matter.
    connections_.push_back(store_.importQueue.changed.connect([this] { refresh(); }));
    connections_.push_back(figureQueue_.items.changed.connect([this] { refresh(); }));
    connections_.push_back(store_.statusMessage.changed.connect([this] { refresh(); }));
    refresh();
}

// The bar and its divider depend on the unfinished items, the line on the message, and the area on
// either. A message alone shows just the line; with neither, the whole area is hidden and takes no
// room in a layout.
void LibraryStatusArea::refresh() {
    const bool unfinished = store_.unfinishedQueueItemCount() + figureQueue_.unfinishedItemCount() >= 1;
    bar_->setVisible(unfinished);
    divider_->setVisible(unfinished);
    status_->setFullText(QString::fromStdString(*store_.statusMessage));
    status_->setVisible(!store_.statusMessage->empty());
    setVisible(unfinished || !store_.statusMessage->empty());
}

} // namespace tomelet
