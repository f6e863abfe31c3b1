#include "ui/shell/authentication_view.h"

#include "platform/core/localization.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace tomelet {

namespace {

QString text(std::string_view japanese) { return QString::fromStdString(localized(japanese)); }

const QColor kAccent(208, 103, 42);

// The screen's emblem: a row of upright books, white with one accent spine.
QPixmap booksEmblem(int size, qreal devicePixelRatio) {
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    struct Spine {
        qreal x, top, width;
        QColor colour;
    } spines[] = {{0.10, 0.16, 0.20, Qt::white}, {0.34, 0.08, 0.22, kAccent}, {0.60, 0.20, 0.18, Qt::white}};
    for (const auto& spine : spines) {
        QRectF rect(spine.x * size, spine.top * size, spine.width * size, (0.90 - spine.top) * size);
        painter.setPen(Qt::NoPen);
        painter.setBrush(spine.colour);
        painter.drawRoundedRect(rect, size * 0.03, size * 0.03);
        painter.setBrush(spine.colour == Qt::white ? kAccent : QColor(Qt::white));
        painter.drawRect(QRectF(rect.x(), rect.y() + rect.height() * 0.18, rect.width(), size * 0.035));
    }
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(0.06 * size, 0.90 * size, 0.82 * size, 0.05 * size), 2, 2);
    return pixmap;
}

// The translucent rounded card the form sits on.
class Card final : public QFrame {
public:
    using QFrame::QFrame;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 24, 24);
        painter.fillPath(path, QColor(38, 34, 32, 200));
        painter.setPen(QColor(255, 255, 255, 28));
        painter.drawPath(path);
    }
};

} // namespace

AuthenticationView::AuthenticationView(AuthenticationStore& store, QWidget* parent) : QWidget(parent), store_(store) {
    // The screen prefers the dark scheme whatever the desktop uses.
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(30, 27, 25));
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Base, QColor(52, 48, 46));
    dark.setColor(QPalette::Text, Qt::white);
    dark.setColor(QPalette::PlaceholderText, QColor(255, 255, 255, 110));
    dark.setColor(QPalette::Button, QColor(70, 64, 60));
    dark.setColor(QPalette::ButtonText, Qt::white);
    dark.setColor(QPalette::Highlight, kAccent);
    dark.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(255, 255, 255, 90));
    dark.setColor(QPalette::Disabled, QPalette::WindowText, QColor(255, 255, 255, 90));
    setPalette(dark);
    setAutoFillBackground(false);

    auto* card = new Card(this);
    card->setMaximumWidth(430);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(34, 34, 34, 34);
    column->setSpacing(22);

    auto* emblem = new QLabel(card);
    emblem->setPixmap(booksEmblem(64, devicePixelRatioF()));
    emblem->setAlignment(Qt::AlignCenter);
    emblem->setAccessibleName("Tomelet");
    column->addWidget(emblem);

    auto* titles = new QVBoxLayout;
    titles->setSpacing(6);
    auto* title = new QLabel("Tomelet", card);
    QFont titleFont = title->font();
    titleFont.setPointSize(32);
    titleFont.setBold(true);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignCenter);
    auto* subtitle = new QLabel(text("PDFを、検索できる読書空間へ"), card);
    subtitle->setAlignment(Qt::AlignCenter);
    subtitle->setStyleSheet("color: rgba(255, 255, 255, 160);");
    titles->addWidget(title);
    titles->addWidget(subtitle);
    column->addLayout(titles);

    auto* fields = new QVBoxLayout;
    fields->setSpacing(12);
    email_ = new QLineEdit(card);
    email_->setPlaceholderText(text("メールアドレス"));
    email_->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    password_ = new QLineEdit(card);
    password_->setPlaceholderText(text("パスワード"));
    password_->setEchoMode(QLineEdit::Password);
    password_->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    for (auto* field : {email_, password_}) {
        field->setMinimumHeight(30);
        fields->addWidget(field);
    }
    column->addLayout(fields);

    signIn_ = new QPushButton(text("ログイン"), card);
    signIn_->setObjectName("firebase-sign-in-button");
    signIn_->setAccessibleName(signIn_->text());
    signIn_->setDefault(true);
    signIn_->setMinimumHeight(38);
    signIn_->setStyleSheet(
        "QPushButton { background: rgb(208, 103, 42); color: white; border-radius: 8px; font-weight: 600; padding: 6px 18px; }"
        "QPushButton:disabled { background: rgba(208, 103, 42, 90); color: rgba(255, 255, 255, 120); }");
    column->addWidget(signIn_);

    auto* row = new QHBoxLayout;
    createAccount_ = new QPushButton(text("アカウントを作成"), card);
    passwordReset_ = new QPushButton(text("パスワードを再設定"), card);
    row->addStretch();
    for (auto* button : {createAccount_, passwordReset_}) {
        button->setFlat(true);
        button->setStyleSheet("QPushButton { color: rgb(240, 160, 110); border: none; padding: 2px 6px; }"
                              "QPushButton:disabled { color: rgba(255, 255, 255, 90); }");
        row->addWidget(button);
    }
    row->addStretch();
    column->addLayout(row);

    progress_ = new QProgressBar(card);
    progress_->setRange(0, 0);  // indeterminate
    progress_->setTextVisible(false);
    progress_->setMaximumHeight(6);
    column->addWidget(progress_);

    error_ = new QLabel(card);
    error_->setWordWrap(true);
    error_->setAlignment(Qt::AlignCenter);
    error_->setStyleSheet("color: rgb(255, 69, 58);");
    QFont caption = error_->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    error_->setFont(caption);
    column->addWidget(error_);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->addStretch();
    auto* centred = new QHBoxLayout;
    centred->addStretch();
    centred->addWidget(card, 1);
    centred->addStretch();
    outer->addLayout(centred);
    outer->addStretch();

    connect(signIn_, &QPushButton::clicked, this,
            [this] { store_.signIn(email_->text().toStdString(), password_->text().toStdString()); });
    connect(createAccount_, &QPushButton::clicked, this,
            [this] { store_.createAccount(email_->text().toStdString(), password_->text().toStdString()); });
    connect(passwordReset_, &QPushButton::clicked, this, [this] { store_.sendPasswordReset(email_->text().toStdString()); });
    connect(email_, &QLineEdit::returnPressed, password_, qOverload<>(&QWidget::setFocus));
    connect(password_, &QLineEdit::returnPressed, signIn_, &QPushButton::click);
    connect(email_, &QLineEdit::textChanged, this, [this] { refresh(); });
    connect(password_, &QLineEdit::textChanged, this, [this] { refresh(); });
    storeChanged_ = store_.changed.connect([this] { refresh(); });
    refresh();
}

// Enable rules look at the text as typed: blanks count as content.
void AuthenticationView::refresh() {
    bool working = store_.isWorking();
    signIn_->setEnabled(!email_->text().isEmpty() && !password_->text().isEmpty() && !working);
    createAccount_->setEnabled(true);
    passwordReset_->setEnabled(!email_->text().isEmpty());
    progress_->setVisible(working);
    const auto& message = store_.errorMessage();
    error_->setText(message ? QString::fromStdString(*message) : QString());
    error_->setVisible(message.has_value());
}

void AuthenticationView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
    gradient.setColorAt(0, QColor(23, 18, 16));
    gradient.setColorAt(1, QColor(127, 46, 10, static_cast<int>(0.55 * 255)));
    painter.fillRect(rect(), QColor(23, 18, 16));
    painter.fillRect(rect(), gradient);
}

} // namespace tomelet
