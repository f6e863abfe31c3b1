// AuthenticationView: the main window's screen while nobody is signed in. It
// takes an e-mail address and a password, hands them to the
// AuthenticationStore and shows the store's progress and error text.
#pragma once

#include "account/authentication_store.h"
#include "platform/core/signal.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace tomelet {

class AuthenticationView final : public QWidget {
public:
    // The store must outlive the view. The fields start empty.
    explicit AuthenticationView(AuthenticationStore& store, QWidget* parent = nullptr);

    QLineEdit* emailField() const { return email_; }
    QLineEdit* passwordField() const { return password_; }
    QPushButton* signInButton() const { return signIn_; }
    QPushButton* createAccountButton() const { return createAccount_; }
    QPushButton* passwordResetButton() const { return passwordReset_; }
    QProgressBar* progress() const { return progress_; }
    QLabel* errorLine() const { return error_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    AuthenticationStore& store_;
    QLineEdit* email_;
    QLineEdit* password_;
    QPushButton* signIn_;
    QPushButton* createAccount_;
    QPushButton* passwordReset_;
    QProgressBar* progress_;
    QLabel* error_;
    Connection storeChanged_;
};

} // namespace tomelet
