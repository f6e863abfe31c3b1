/*
 * Shows either the speech controls or a closable message, or hides itself when there is neither.
 * Changes of the controller's state, sentence or message all lead to refresh, which reads the
 * three values again and picks the content. Buttons call the controller or the host's toggle, and
 * their effect comes back through those signals. The controls sit in one row or two: arrange
 * compares the width the single row needs with the width the bar has, and moves the same widgets
 * between layouts. The speed is kept in the settings and read back by refreshRate.
 */
#include "ui/reader/reader_speech_bar.h"

#include "platform/core/localization.h"
#include "reader/reader_speech_rate_title.h"
#include "ui/qt/accessibility.h"
#include "ui/qt/accessible_value.h"
#include "ui/qt/palette_follower.h"
#include "ui/qt/reader_announcer.h"
#include "ui/qt/reader_icon.h"
#include "ui/reader/reader_floating_capsule.h"
#include "ui/reader/reader_setting_write.h"

#include <QActionGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace tomelet {

namespace {

constexpr const char* kRateKey = "TomeletReaderSpeechRate";

QString text(const char* japanese) { return QString::fromStdString(localized(japanese)); }

// Outer padding: 10 above, 16 at each side; room below for the shadow.
constexpr int kTop = 10;
constexpr int kSide = 16;
constexpr int kBelow = 12;

} // namespace

ReaderSpeechBar::ReaderSpeechBar(ReaderSpeechController& speech, std::shared_ptr<Settings> settings,
                                 std::function<std::int64_t()> pageCount, std::function<void()> toggle,
                                 QWidget* parent)
    : QWidget(parent),
      speech_(speech),
      settings_(std::move(settings)),
      pageCount_(std::move(pageCount)),
      toggle_(std::move(toggle)) {
    setAttribute(Qt::WA_TranslucentBackground);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(kSide, kTop, kSide, kBelow);
    outer->setSpacing(0);
    // The bar's width is the reading area's; a width under the one-row bar's
    // is what switches it to two rows, so the row sets no minimum.
    outer->setSizeConstraint(QLayout::SetNoConstraint);

    controls_ = new ReaderFloatingCapsule(this);
    controls_->setSoftShadow(true);
    setAccessibility(controls_, QStringLiteral("reader-speech-bar"), text("読み上げ"));
    rows_ = new QVBoxLayout(controls_);
    rows_->setSpacing(2);
    // Null tells arrange that no rows have been built, so its first call can't return early.
    firstRow_ = nullptr;
    secondRow_ = nullptr;

    previous_ = makeReaderIconButton(QStringLiteral("backward.fill"), text("前の文へ"), text("1つ前の文から読みます"),
                                     QStringLiteral("reader-speech-previous"), controls_);
    playPause_ = makeReaderIconButton(QStringLiteral("pause.fill"), text("読み上げを一時停止"),
                                      text("読んでいる文で止めます"), QStringLiteral("reader-speech-play-pause"),
                                      controls_);
    next_ = makeReaderIconButton(QStringLiteral("forward.fill"), text("次の文へ"), text("次の文から読みます"),
                                 QStringLiteral("reader-speech-next"), controls_);
    stop_ = makeReaderIconButton(QStringLiteral("stop.fill"), text("読み上げを止める"),
                                 text("読み上げを終えて、この操作を閉じます"), QStringLiteral("reader-speech-stop"),
                                 controls_);
    pageStatus_ = new QLabel(controls_);
    pageStatus_->setObjectName(QStringLiteral("reader-speech-page"));
    pageStatus_->setContentsMargins(6, 0, 6, 0);
    {
        QFont caption = pageStatus_->font();
        caption.setPointSizeF(caption.pointSizeF() * 0.85);
        caption.setStyleHint(QFont::Monospace, QFont::PreferDefault);
        pageStatus_->setFont(caption);
    }

    rate_ = new QToolButton(controls_);
    rate_->setAutoRaise(true);
    rate_->setPopupMode(QToolButton::InstantPopup);
    rate_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    rate_->setMinimumSize(28, 28);
    rate_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
    {
        QFont semibold = rate_->font();
        semibold.setWeight(QFont::DemiBold);
        rate_->setFont(semibold);
    }
    rateMenu_ = new QMenu(rate_);
    rateMenu_->setObjectName(QStringLiteral("reader-speech-rate-menu"));
    rateMenu_->addSection(text("速さ"));
    rateGroup_ = new QActionGroup(rateMenu_);
    // Lets the group have no checked action, which a stored speed that matches no menu row needs.
    rateGroup_->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    for (auto rate : kAllReaderSpeechRates) {
        auto* action = rateMenu_->addAction(QString::fromStdString(title(rate)));
        action->setCheckable(true);
        // The raw number is kept with the action so that refreshRate can compare it with the
        // stored value.
        action->setData(rawValue(rate));
        action->setObjectName(QStringLiteral("reader-speech-rate-") + QString::number(rawValue(rate)));
        rateGroup_->addAction(action);
        connect(action, &QAction::triggered, this, [this, rate] {
            writeReaderSetting(*settings_, kRateKey, rawValue(rate));
            // The click has already checked this action. Reading the setting again puts the check
            // and the label back to the stored speed if the write failed.
            refreshRate();
        });
    }
    rate_->setMenu(rateMenu_);
    setAccessibility(rate_, QStringLiteral("reader-speech-rate"), text("読み上げの速さ"),
                     text("次の文から速さが変わります"), text("読み上げの速さ"));

    connect(previous_, &QToolButton::clicked, this, [this] { speech_.moveSentence(-1); });
    connect(next_, &QToolButton::clicked, this, [this] { speech_.moveSentence(1); });
    connect(playPause_, &QToolButton::clicked, this, [this] {
        if (toggle_) toggle_();
    });
    connect(stop_, &QToolButton::clicked, this, [this] { speech_.stop(); });

    messageCapsule_ = new ReaderFloatingCapsule(this);
    messageCapsule_->setCornerRadius(14);
    messageCapsule_->setObjectName(QStringLiteral("reader-speech-message-capsule"));
    {
        auto* row = new QHBoxLayout(messageCapsule_);
        row->setContentsMargins(14, 2, 4, 2);
        row->setSpacing(8);
        auto* icon = new QLabel(messageCapsule_);
        icon->setObjectName(QStringLiteral("reader-speech-message-icon"));
        // The pixmap has its colour drawn in, so it is made in a callback that can run again for a
        // new palette.
        followPalette(icon, [icon] {
            const QColor secondary = readableColor(icon->palette().color(QPalette::PlaceholderText), groundOf(icon), 3);
            icon->setPixmap(readerIcon(QStringLiteral("speaker.slash"), secondary).pixmap(QSize(16, 16)));
        });
        icon->setAccessibleName(QString());
        icon->setFocusPolicy(Qt::NoFocus);
        row->addWidget(icon);
        message_ = new QLabel(messageCapsule_);
        message_->setObjectName(QStringLiteral("reader-speech-message"));
        message_->setWordWrap(true);
        // Plain text shows a message with angle brackets as written instead of reading it as
        // markup.
        message_->setTextFormat(Qt::PlainText);
        row->addWidget(message_, 1);
        auto* close = makeReaderIconButton(QStringLiteral("xmark"), text("読み上げの知らせを閉じる"), {},
                                           QStringLiteral("reader-speech-message-close"), messageCapsule_);
        close->setIconSize(QSize(11, 11));
        // Only the controller's message is cleared; its change signal then runs refresh, which
        // hides the capsule.
        connect(close, &QToolButton::clicked, this, [this] { speech_.message.set(std::nullopt); });
        row->addWidget(close);
    }
    // fitMessage reads this limit to work out how wide the text may get before it wraps.
    messageCapsule_->setMaximumWidth(560);

    outer->addWidget(controls_, 0, Qt::AlignHCenter);
    outer->addWidget(messageCapsule_, 0, Qt::AlignHCenter);
    announcer_ = std::make_unique<ReaderAnnouncer>(this);

    // The three signals share one handler because the content depends on state and message
    // together, and the sentence changes the width the controls need.
    stateConnection_ = speech_.state.changed.connect([this] { refresh(); });
    sentenceConnection_ = speech_.sentence.changed.connect([this] { refresh(); });
    messageConnection_ = speech_.message.changed.connect([this] { refresh(); });
    if (settings_) settingsConnection_ = observeReaderSetting(*settings_, kRateKey, this, [this] { refreshRate(); });
    // The speed's text comes first because wideWidth measures its button. The direct call to
    // arrange builds the rows even if the bar starts without controls, when refresh would not.
    refreshRate();
    arrange();
    refresh();
}

ReaderSpeechBar::~ReaderSpeechBar() {
    // The callbacks capture this bar, so they are cut before its members and child widgets go
    // away.
    settingsConnection_.disconnect();
    stateConnection_.disconnect();
    sentenceConnection_.disconnect();
    messageConnection_.disconnect();
}

// Shows the stored speed in the menu and on the button. With nothing stored, or no settings at
// all, the speed is 1.0; a stored value that isn't a number leaves `stored` empty.
void ReaderSpeechBar::refreshRate() {
    std::optional<double> stored;
    if (settings_)
        if (auto value = settings_->value(kRateKey); value && value->is_number()) stored = value->get<double>();
    if (!settings_ || !settings_->value(kRateKey)) stored = 1.0;  // nothing stored: the default
    // A stored value that is none of the five checks no row and shows 1×.
    const double checkedRaw = stored.value_or(std::numeric_limits<double>::quiet_NaN());
    const auto shown = readerSpeechRateShown(checkedRaw);
    // setChecked doesn't emit triggered, so updating the checks can't write the setting again.
    for (auto* action : rateGroup_->actions()) action->setChecked(action->data().toDouble() == checkedRaw);
    rate_->setText(QString::fromStdString(title(shown)));
    setAccessibleValue(rate_, QString::fromStdString(spokenTitle(shown)));
    // A speed with a longer or shorter title changes the button's width, which can tip the bar
    // between one row and two.
    if (content_ == ReaderSpeechBarContent::controls) arrange();
}

void ReaderSpeechBar::refresh() {
    const auto state = speech_.state.get();
    const auto& message = speech_.message.get();
    // Stored before anything below runs, because setVisible and the size hints read content_.
    content_ = readerSpeechBarContent(state, message);

    if (state == ReaderSpeechController::State::playing) {
        setReaderIconButton(playPause_, QStringLiteral("pause.fill"), text("読み上げを一時停止"),
                            text("読んでいる文で止めます"));
    } else {
        setReaderIconButton(playPause_, QStringLiteral("play.fill"), text("読み上げを続ける"),
                            text("止めたところから続けて読みます"));
    }
    const auto& sentence = speech_.sentence.get();
    // Without a sentence the page label is hidden, and wideWidth leaves it out by the same
    // condition.
    pageStatus_->setVisible(sentence.has_value());
    if (sentence) {
        // Without a page count callback the book counts as one page.
        const auto count = pageCount_ ? pageCount_() : 1;
        pageStatus_->setText(QString::fromStdString(readerSpeechPageStatus(sentence->pageNumber, count)));
        pageStatus_->setAccessibleName(
            QString::fromStdString(readerSpeechPageStatusAccessibleName(sentence->pageNumber)));
    }

    controls_->setVisible(content_ == ReaderSpeechBarContent::controls);
    messageCapsule_->setVisible(content_ == ReaderSpeechBarContent::message);
    if (content_ == ReaderSpeechBarContent::message) {
        message_->setText(QString::fromStdString(*message));
        fitMessage();
        // Announced each time the capsule appears or says something new.
        if (announced_ != message) announcer_->announce(message_->text());
        announced_ = message;
    } else {
        // Forgetting the text lets the same message be announced again when it comes back, while a
        // refresh during its display stays silent.
        announced_.reset();
    }
    if (content_ == ReaderSpeechBarContent::controls) arrange();
    // Showing a widget that has no parent would open it as a window of its own.
    if (parentWidget()) setVisible(content_ != ReaderSpeechBarContent::none);
    updateGeometry();
}

void ReaderSpeechBar::fitMessage() {
    // A word-wrapped label in a centred capsule would take Qt's narrow guess
    // at a width: the label asks for its text's own width, up to what the
    // capsule leaves it at its widest, and wraps (growing in height) beyond.
    const QMargins margins = messageCapsule_->layout()->contentsMargins();
    // Say the icon is 16 wide and the close button 28: the margins give 18, each widget adds its
    // spacing of 8, so 18 + 24 + 36 = 78 and 482 of the 560 remain for the text.
    int others = margins.left() + margins.right();
    auto* row = messageCapsule_->layout();
    for (int i = 0; i < row->count(); ++i) {
        QWidget* widget = row->itemAt(i)->widget();
        if (!widget || widget == message_) continue;
        others += widget->sizeHint().width() + row->spacing();
    }
    const int room = std::max(0, messageCapsule_->maximumWidth() - others);
    const int natural = message_->fontMetrics().horizontalAdvance(message_->text()) + 1;
    // With that room, text 300 wide gets a minimum of 301 and stays on one line; text 900 wide
    // gets 482 and wraps.
    message_->setMinimumWidth(std::min(natural, room));
}

// The width the bar needs for a single row, whichever arrangement is in use, so that switching to
// two rows doesn't change the figure that caused the switch. The gap of 2 and the margin of 8 must
// match those arrange sets for the wide row. Six controls adding up to 240 need 240 + 10 + 16 + 32
// = 298.
int ReaderSpeechBar::wideWidth() const {
    int width = 0;
    int shown = 0;
    for (QWidget* control : {static_cast<QWidget*>(previous_), static_cast<QWidget*>(playPause_),
                             static_cast<QWidget*>(next_), static_cast<QWidget*>(pageStatus_),
                             static_cast<QWidget*>(rate_), static_cast<QWidget*>(stop_)}) {
        // The sentence is asked rather than the label's visibility, because a label inside a
        // hidden capsule counts as not visible.
        if (control == pageStatus_ && !speech_.sentence.get()) continue;
        width += std::max(control->sizeHint().width(), control->minimumWidth());
        ++shown;
    }
    return width + 2 * std::max(0, shown - 1) + 2 * 8 + 2 * kSide;
}

// Rebuilds the rows when the arrangement changes. It is called after whatever can alter either
// width: a resize, a new speed title, or a refresh.
void ReaderSpeechBar::arrange() {
    const auto wanted = readerSpeechBarArrangement(wideWidth(), width());
    // Resizing calls this often, so the layouts are left alone while the arrangement stays the
    // same.
    if (firstRow_ && wanted == arrangement_) return;
    arrangement_ = wanted;
    // Take the rows apart; the controls stay children of the capsule.
    while (auto* item = rows_->takeAt(0)) {
        // Deleting a layout's item leaves its widget alive, so the buttons survive to be placed
        // again.
        if (auto* layout = item->layout()) {
            while (auto* inner = layout->takeAt(0)) delete inner;
        }
        // For a row this item is the row layout itself, so firstRow_ and secondRow_ must not be
        // used again until they are assigned below.
        delete item;
    }
    firstRow_ = new QHBoxLayout;
    firstRow_->setSpacing(2);
    secondRow_ = new QHBoxLayout;
    if (arrangement_ == ReaderSpeechBarArrangement::wide) {
        for (QWidget* control : {static_cast<QWidget*>(previous_), static_cast<QWidget*>(playPause_),
                                 static_cast<QWidget*>(next_), static_cast<QWidget*>(pageStatus_),
                                 static_cast<QWidget*>(rate_), static_cast<QWidget*>(stop_)})
            firstRow_->addWidget(control, 0, Qt::AlignVCenter);
        rows_->setContentsMargins(8, 2, 8, 2);
        rows_->addLayout(firstRow_);
        // This layout was never added to rows_, so nothing else would delete it.
        delete secondRow_;
        secondRow_ = nullptr;
        controls_->setCornerRadius(std::nullopt);
    } else {
        // Stretches at both ends keep the buttons centred, as they do for the page and speed below
        // them.
        firstRow_->addStretch();
        for (QWidget* control : {static_cast<QWidget*>(previous_), static_cast<QWidget*>(playPause_),
                                 static_cast<QWidget*>(next_), static_cast<QWidget*>(stop_)})
            firstRow_->addWidget(control, 0, Qt::AlignVCenter);
        firstRow_->addStretch();
        secondRow_->setSpacing(8);
        secondRow_->addStretch();
        secondRow_->addWidget(pageStatus_, 0, Qt::AlignVCenter);
        secondRow_->addWidget(rate_, 0, Qt::AlignVCenter);
        secondRow_->addStretch();
        rows_->setContentsMargins(8, 4, 8, 4);
        rows_->addLayout(firstRow_);
        rows_->addLayout(secondRow_);
        controls_->setCornerRadius(18);
    }
    rows_->activate();
    updateGeometry();
}

// A host may ask to show the bar at any time, but without content it stays hidden; refresh shows
// it when there is something to show.
void ReaderSpeechBar::setVisible(bool visible) {
    QWidget::setVisible(visible && content_ != ReaderSpeechBarContent::none);
}

void ReaderSpeechBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The widget already has its new width here, so arrange compares against the current one.
    if (content_ == ReaderSpeechBarContent::controls) arrange();
}

QSize ReaderSpeechBar::sizeHint() const {
    if (content_ == ReaderSpeechBarContent::message) {
        const QSize inner = messageCapsule_->sizeHint();
        return {inner.width() + 2 * kSide, inner.height() + kTop + kBelow};
    }
    // As wide as the one-row bar in either arrangement: a host that gives
    // the bar at most its hint (and at most the reading area) then hands
    // it the width that decides between one row and two, also after the
    // area grows again.
    const QSize inner = controls_->sizeHint();
    // If the one-row bar needs 298 and the two-row capsule is 180 wide, the hint is max(298, 212)
    // = 298. A capsule 40 high gives a height of 40 + 10 + 12 = 62.
    return {std::max(wideWidth(), inner.width() + 2 * kSide), inner.height() + kTop + kBelow};
}

// Unlike the hint, this follows the arrangement in use and leaves out wideWidth, so it doesn't ask
// for the full one-row width once there are two rows.
QSize ReaderSpeechBar::minimumSizeHint() const {
    QSize inner = content_ == ReaderSpeechBarContent::message ? messageCapsule_->minimumSizeHint()
                                                               : controls_->minimumSizeHint();
    return {inner.width() + 2 * kSide, inner.height() + kTop + kBelow};
}

} // namespace tomelet
