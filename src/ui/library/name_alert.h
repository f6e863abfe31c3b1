// A small window-modal dialog asking for one name: a title, a message, the
// name field, a confirm button and "キャンセル". It decides nothing: the
// owner says what confirming, cancelling and any other dismissal do, and
// keeps the field's text between showings (only its buttons empty it).
#pragma once

#include <QDialog>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace tomelet {

class NameAlert final : public QDialog {
public:
    explicit NameAlert(QWidget* parent = nullptr);

    void setTexts(const QString& title, const QString& message, const QString& placeholder, const QString& confirm);
    QLineEdit* field() const { return field_; }
    QPushButton* confirmButton() const { return confirm_; }
    QPushButton* cancelButton() const { return cancel_; }
    QLabel* message() const { return message_; }

    std::function<void()> confirmed;
    std::function<void()> cancelled;
    // Closed by neither button (Escape, the window's close button).
    std::function<void()> dismissed;

    void reject() override;

private:
    QLabel* title_;
    QLabel* message_;
    QLineEdit* field_;
    QPushButton* confirm_;
    QPushButton* cancel_;
    bool byButton_ = false;
};

} // namespace tomelet
