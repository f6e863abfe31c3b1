/*
 * Builds the go-to-page dialog around one text field and one chosen numbering. Typing or switching
 * the numbering first clears the old error and then calls refresh, which rewrites the label,
 * placeholder, hint and button state from kind_ and the field's text. The button and the Return
 * key both end in submit, which passes the text to input_.go and either closes the dialog or shows
 * the returned error. The numbering picker is built just when the printed labels differ from plain
 * page numbers, so picker_ and kinds_ may be null.
 */
#include "ui/reader/reader_go_to_page_view.h"

#include "platform/core/localization.h"
#include "ui/qt/accessibility.h"
#include "ui/qt/palette_follower.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace tomelet {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }
QString ql(std::string_view japanese) { return qs(localized(japanese)); }

// QChar::isSpace is true for these characters too, so hasInput has to ask about them separately.
bool isLineBreak(QChar c) {
    const char16_t u = c.unicode();
    return u == u'\n' || u == u'\r' || u == 0x0085 || u == 0x2028 || u == 0x2029;
}

constexpr ReaderPageNumberKind kKinds[] = {ReaderPageNumberKind::printed, ReaderPageNumberKind::viewer};

} // namespace

ReaderGoToPageView::ReaderGoToPageView(ReaderGoToPageInput input, QWidget* parent)
    : QDialog(parent), input_(std::move(input)) {
    setObjectName("reader-go-to-page");
    setWindowTitle(ql("ページへ移動"));
    // Settles three things: the numbering to start with, whether the picker is built, and the
    // dialog's height.
    const bool printedNumbering = !input_.labels.matchesPageNumbers();
    kind_ = printedNumbering ? ReaderPageNumberKind::printed : ReaderPageNumberKind::viewer;

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(10);
    auto* heading = new QLabel(ql("ページへ移動"), this);
    QFont headingFont = heading->font();
    headingFont.setBold(true);
    heading->setFont(headingFont);
    heading->setAlignment(Qt::AlignCenter);
    layout->addWidget(heading);

    if (printedNumbering) {
        picker_ = new QWidget(this);
        // The picker's name is for assistive technology only; the segments speak for themselves.
        setAccessibility(picker_, "reader-go-to-page-kind", ql("ページの種類"));
        auto* row = new QHBoxLayout(picker_);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        kinds_ = new QButtonGroup(picker_);
        kinds_->setExclusive(true);
        for (auto kind : kKinds) {
            auto* segment = new QToolButton(picker_);
            segment->setText(qs(title(kind)));
            segment->setCheckable(true);
            segment->setChecked(kind == kind_);
            segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            segment->setObjectName(QStringLiteral("reader-go-to-page-kind-") + qs(std::string(rawValue(kind))));
            // The enum value is the button's id: the click handler casts it back, and setKind
            // finds the button by it.
            kinds_->addButton(segment, static_cast<int>(kind));
            row->addWidget(segment);
        }
        // idClicked comes from user clicks, so the setChecked in setKind does not lead back here.
        connect(kinds_, &QButtonGroup::idClicked, this,
                [this](int id) { setKind(static_cast<ReaderPageNumberKind>(id)); });
        layout->addWidget(picker_);
    }

    auto* fieldRow = new QHBoxLayout();
    fieldLabel_ = new QLabel(this);
    fieldLabel_->setTextFormat(Qt::PlainText);
    field_ = new QLineEdit(this);
    field_->setObjectName("reader-go-to-page-field");
    field_->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    fieldLabel_->setBuddy(field_);
    // Lets eventFilter see Return before the line edit does.
    field_->installEventFilter(this);
    fieldRow->addWidget(fieldLabel_);
    fieldRow->addWidget(field_, 1);
    layout->addLayout(fieldRow);

    auto* footer = new QVBoxLayout();
    footer->setSpacing(4);
    hintLine_ = new QLabel(this);
    hintLine_->setObjectName("reader-go-to-page-hint");
    // Secondary text of the theme the sheet is shown in (the reader's dark
    // one too: a colour fixed here at first kept the light theme's grey),
    // the placeholder colour as it lies on the sheet, lifted until it reads.
    followPalette(hintLine_, [this, line = hintLine_] {
        // A placeholder colour may be translucent, so it is first mixed with the ground into an
        // opaque one, channel by channel: ground 1.0 under placeholder 0.0 at alpha 0.5 gives 1.0
        // × 0.5 + 0.0 × 0.5 = 0.5. readableColor then starts from the colour as it would appear.
        const QColor ground = groundOf(this);
        const QColor placeholder = palette().color(QPalette::PlaceholderText);
        const double a = placeholder.alphaF();
        const QColor laid = QColor::fromRgbF(float(ground.redF() * (1 - a) + placeholder.redF() * a),
                                             float(ground.greenF() * (1 - a) + placeholder.greenF() * a),
                                             float(ground.blueF() * (1 - a) + placeholder.blueF() * a));
        QPalette secondary = line->palette();
        secondary.setColor(QPalette::WindowText, readableColor(laid, ground));
        line->setPalette(secondary);
    });
    errorLine_ = new QLabel(this);
    errorLine_->setObjectName("reader-go-to-page-error");
    errorLine_->setWordWrap(true);
    // The message may quote what was typed: never read as markup.
    errorLine_->setTextFormat(Qt::PlainText);
    followPalette(errorLine_, [line = errorLine_] {
        QPalette red = line->palette();
        red.setColor(QPalette::WindowText, readableColor(QColor(0xFF, 0x3B, 0x30), groundOf(line)));
        line->setPalette(red);
    });
    errorLine_->hide();
    footer->addWidget(hintLine_);
    footer->addWidget(errorLine_);
    layout->addLayout(footer);
    layout->addStretch(1);

    auto* buttons = new QDialogButtonBox(this);
    auto* cancel = buttons->addButton(ql("キャンセル"), QDialogButtonBox::RejectRole);
    cancel->setObjectName("reader-go-to-page-cancel");
    submit_ = buttons->addButton(ql("移動"), QDialogButtonBox::AcceptRole);
    submit_->setObjectName("reader-go-to-page-submit");
    // Return is handled once, here, not again by a default button.
    cancel->setAutoDefault(false);
    submit_->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(submit_, &QPushButton::clicked, this, [this] { submit(); });
    layout->addWidget(buttons);

    // An error belongs to the text that caused it, so an edit takes it away.
    connect(field_, &QLineEdit::textChanged, this, [this] {
        clearError();
        refresh();
    });
    setFixedSize(360, printedNumbering ? 240 : 200);
    // Writes to the label, field, hint and button, so it has to come after they are made.
    refresh();
}

// An empty text or a few blanks give false, " 5" gives true. A line break counts as input even
// alone, although it is white space.
bool ReaderGoToPageView::hasInput(const QString& text) {
    for (QChar c : text) {
        if (!c.isSpace() || isLineBreak(c)) return true;
    }
    return false;
}

void ReaderGoToPageView::setKind(ReaderPageNumberKind kind) {
    // Keeps the segments in step when code, not a click, changes the numbering; without a picker
    // kinds_ is null.
    if (kinds_) {
        if (auto* button = kinds_->button(static_cast<int>(kind))) button->setChecked(true);
    }
    // Choosing the same numbering again leaves a shown error in place.
    if (kind == kind_) return;
    kind_ = kind;
    clearError();
    refresh();
}

QString ReaderGoToPageView::prompt() const {
    if (kind_ == ReaderPageNumberKind::viewer) return QString::number(input_.currentPage);
    const auto label = input_.labels.label(input_.currentPage);
    return label ? qs(*label) : QString();
}

QString ReaderGoToPageView::hint() const {
    if (kind_ == ReaderPageNumberKind::viewer) {
        return ql("表示ページ 1〜") + QString::number(input_.pageCount);
    }
    // A range of 1 to 250 ends the hint in "1〜250"; without a range the hint just names the
    // numbering.
    if (const auto range = input_.labels.printedRange()) {
        return ql("印刷ページ ") + QString::number(range->first) + QStringLiteral("〜") + QString::number(range->second);
    }
    return ql("紙の本のページ番号");
}

void ReaderGoToPageView::submit() {
    const std::string typed = field_->text().toStdString();
    std::optional<ReaderGoToPageError> error;
    // Without a go function there is no error, so the dialog just closes. typed stays alive
    // through the call, as go gets a view of it and not a copy.
    if (input_.go) error = input_.go(typed, kind_);
    if (!error) {
        accept();
        return;
    }
    error_ = std::move(error);
    errorLine_->setText(qs(error_->message()));
    errorLine_->setAccessibleName(errorLine_->text());
    errorLine_->show();
    field_->setFocus(Qt::OtherFocusReason);
}

void ReaderGoToPageView::clearError() {
    error_.reset();
    errorLine_->hide();
}

void ReaderGoToPageView::refresh() {
    const QString kindTitle = qs(title(kind_));
    fieldLabel_->setText(kindTitle);
    field_->setAccessibleName(kindTitle);
    field_->setPlaceholderText(prompt());
    hintLine_->setText(hint());
    submit_->setEnabled(hasInput(field_->text()));
}

namespace {
bool isReturn(const QKeyEvent* event) { return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter; }
} // namespace

bool ReaderGoToPageView::eventFilter(QObject* watched, QEvent* event) {
    // In the field Return always submits: an empty field shows why it can't go.
    if (watched == field_ && event->type() == QEvent::KeyPress && isReturn(static_cast<QKeyEvent*>(event))) {
        submit();
        // Consumed here, so the line edit and the dialog don't act on the same key press a second
        // time.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void ReaderGoToPageView::keyPressEvent(QKeyEvent* event) {
    // Elsewhere Return is "移動", which needs some input.
    if (isReturn(event)) {
        if (submit_->isEnabled()) submit();
        // Accepted even while the button is disabled, so the key press ends here and QDialog
        // doesn't look for a default button.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void ReaderGoToPageView::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    field_->setFocus(Qt::OtherFocusReason);
    // Asked again once the event loop runs, after the events of showing the window, which may move
    // the focus. field is the timer's context, so a deleted field cancels the call.
    QTimer::singleShot(0, field_, [field = field_] { field->setFocus(Qt::OtherFocusReason); });
}

} // namespace tomelet
