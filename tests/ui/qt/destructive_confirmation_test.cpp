/*
 * Opens a message box with a destructive and a cancel button for each case, acts on it as a user
 * would, and checks that it closed and which button was taken. The helper under test adds both
 * buttons and returns the destructive one; cancel must be both the default and the escape button.
 */
#include "ui/qt/destructive_confirmation.h"

#include "qt_test_application.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <functional>
#include <string>

namespace tomelet {
namespace {

using testing::processQtEvents;

// Return and Escape cancel, whichever button has the focus; only a click
// (or Space on the focused button, a deliberate press) confirms.
TEST(DestructiveConfirmationTest, OnlyAClickConfirms) {
    struct Case {
        std::string name;
        std::function<void(QMessageBox&, QAbstractButton* destructive)> act;
        bool confirmed;
    };
    const std::vector<Case> cases = {
        {"Return", [](QMessageBox& box, QAbstractButton*) { QTest::keyClick(&box, Qt::Key_Return); }, false},
        {"Enter", [](QMessageBox& box, QAbstractButton*) { QTest::keyClick(&box, Qt::Key_Enter); }, false},
        {"Escape", [](QMessageBox& box, QAbstractButton*) { QTest::keyClick(&box, Qt::Key_Escape); }, false},
        {"Return with the destructive button focused",
         [](QMessageBox&, QAbstractButton* destructive) {
             // Focus would normally make Return press this button, so this is the case where the
             // default button alone doesn't protect against deletion.
             destructive->setFocus();
             QTest::keyClick(destructive, Qt::Key_Return);
         },
         false},
        {"a click", [](QMessageBox&, QAbstractButton* destructive) { QTest::mouseClick(destructive, Qt::LeftButton); },
         true},
    };
    for (const auto& c : cases) {
        QMessageBox box(QMessageBox::Warning, "削除しますか？", "削除しますか？");
        auto* destructive = addDestructiveConfirmationButtons(box, "削除", "キャンセル");
        bool finished = false;
        QObject::connect(&box, &QMessageBox::finished, [&] { finished = true; });
        // open() returns at once, unlike exec(), so the test can go on to act on the box.
        box.open();
        processQtEvents();
        ASSERT_NE(box.defaultButton(), destructive) << c.name;
        EXPECT_EQ(box.defaultButton()->text(), "キャンセル") << c.name;
        EXPECT_EQ(box.escapeButton(), box.defaultButton()) << c.name;
        c.act(box, destructive);
        processQtEvents();
        EXPECT_TRUE(finished) << c.name;
        EXPECT_FALSE(box.isVisible()) << c.name;
        // Compares with the destructive button only, so a cancelled case passes whether the box
        // reports the cancel button or none.
        EXPECT_EQ(box.clickedButton() == destructive, c.confirmed) << c.name;
    }
}

} // namespace
} // namespace tomelet
