/*
 * Drives the sign-in form through its real widgets and checks what it shows against the state of
 * the store behind it. A click starts an operation in the store, whose results reach the view as
 * the tests pump a hand-run actor and then Qt's own queue. Between a click and settle() a test
 * therefore sees the working state, and after settle() the outcome. The fixture builds a fresh
 * client, store and view for each test.
 */
#include "qt_test_application.h"
#include "ui/shell/authentication_view.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include <chrono>
#include <thread>

namespace tomelet {
namespace {

// A store in emulator mode whose identity endpoint refuses connections, so
// every client call fails quickly with a transport error.
class AuthenticationViewTest : public ::testing::Test {
protected:
    AuthenticationViewTest()
        : identity_(std::make_shared<MemorySignInVault>(), http::HttpClient::shared(), Clock::shared()),
          store_(AuthenticationStore::Dependencies{
              Configuration(Environment{{"TOMELET_AUTH_MODE", "emulator"},
                                        {"FIREBASE_PROJECT_ID", "demo"},
                                        {"FIREBASE_API_KEY", "key"},
                                        {"FIREBASE_GOOGLE_APP_ID", "app"},
                                        {"FIREBASE_GCM_SENDER_ID", "sender"},
                                        {"FIREBASE_AUTH_EMULATOR_HOST", "127.0.0.1"},
                                        {"FIREBASE_AUTH_EMULATOR_PORT", "9"}},
                            std::make_shared<InfoDictionary>(nlohmann::json::object()), nullptr),
              &identity_, &actor_, [](std::stop_token) {}, [] {}}),
          view_(store_) {
        view_.resize(640, 720);
        // Runs what construction left on the actor, so that a test starts from an idle queue.
        actor_.runUntilIdle();
    }

    // Waits for the current operation to end. The actor runs tasks only when pumped, so the loop
    // alternates between pumping and a short sleep that gives other threads time to finish. Qt
    // events come last, so that layout and other changes queued by the final tasks are done before
    // a test looks.
    void settle() {
        while (store_.isWorking()) {
            actor_.runUntilIdle();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        testing::processQtEvents();
    }

    // The order matters: the store is given the addresses of the actor and the client, and the
    // view is built on the store, so each must be constructed before its user and destroyed after
    // it.
    ManualMainActor actor_;
    IdentityClient identity_;
    AuthenticationStore store_;
    AuthenticationView view_;
};

TEST_F(AuthenticationViewTest, ButtonsFollowTheFieldsAsTyped) {
    struct Case {
        QString email, password;
        bool signIn, reset;
    } cases[] = {
        {"", "", false, false},
        {"", "secret", false, false},
        {"a@b.c", "", false, true},
        {"a@b.c", "secret", true, true},
        {"   ", " ", true, true},  // blanks count: the store cleans the address
    };
    // Both fields are set in every case, so none depends on the text left by the one before.
    for (const auto& c : cases) {
        view_.emailField()->setText(c.email);
        view_.passwordField()->setText(c.password);
        EXPECT_EQ(view_.signInButton()->isEnabled(), c.signIn) << c.email.toStdString();
        EXPECT_EQ(view_.passwordResetButton()->isEnabled(), c.reset) << c.email.toStdString();
        EXPECT_TRUE(view_.createAccountButton()->isEnabled());
    }
    EXPECT_EQ(view_.signInButton()->text(), QString("ログイン"));
    EXPECT_EQ(view_.passwordResetButton()->text(), QString("パスワードを再設定"));
    EXPECT_EQ(view_.createAccountButton()->text(), QString("アカウントを作成"));
    EXPECT_EQ(view_.signInButton()->objectName(), QString("firebase-sign-in-button"));
    EXPECT_EQ(view_.emailField()->placeholderText(), QString("メールアドレス"));
    EXPECT_EQ(view_.passwordField()->placeholderText(), QString("パスワード"));
    EXPECT_EQ(view_.passwordField()->echoMode(), QLineEdit::Password);
}

TEST_F(AuthenticationViewTest, ProgressWhileWorkingThenTheStoresErrorInRed) {
    // isVisible() is true only for widgets whose window is shown, so the checks below need this.
    view_.show();
    EXPECT_TRUE(view_.emailField()->text().isEmpty());
    view_.createAccountButton()->click();  // allowed with empty fields; the client refuses
    EXPECT_TRUE(store_.isWorking());
    EXPECT_FALSE(view_.signInButton()->isEnabled());
    EXPECT_TRUE(view_.progress()->isVisible());
    EXPECT_TRUE(view_.errorLine()->isHidden());

    settle();
    // Stops the test here when there is no message, since it is dereferenced below.
    ASSERT_TRUE(store_.errorMessage());
    EXPECT_FALSE(view_.progress()->isVisible());
    EXPECT_TRUE(view_.errorLine()->isVisible());
    EXPECT_EQ(view_.errorLine()->text().toStdString(), *store_.errorMessage());
    EXPECT_TRUE(view_.errorLine()->wordWrap());
    EXPECT_TRUE(view_.errorLine()->alignment() & Qt::AlignHCenter);

    // A new operation clears the previous message as it starts.
    view_.emailField()->setText("a@b.c");
    // Both fields must be filled, as click() does nothing on a disabled button.
    view_.passwordField()->setText("secret");
    view_.signInButton()->click();
    // Checked before settle(), because this sign-in fails too and brings the line back.
    EXPECT_TRUE(view_.errorLine()->isHidden());
    settle();
    EXPECT_TRUE(view_.errorLine()->isVisible());
}

TEST_F(AuthenticationViewTest, Screenshot) {
    view_.show();
    testing::saveScreenshot(view_, "sign-in-empty");
    view_.emailField()->setText("reader@example.com");
    view_.passwordField()->setText("secret");
    view_.signInButton()->click();
    settle();
    auto file = testing::saveScreenshot(view_, "sign-in-error");
    if (file) std::cout << "screenshot: " << file->string() << "\n";
}

} // namespace
} // namespace tomelet
