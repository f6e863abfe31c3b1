#include "ui/qt/qt_translations.h"

#include "qt_test_application.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTranslator>

#include <memory>

namespace tomelet {
namespace {

// The texts Qt draws itself: the file dialog's buttons and a line edit's
// context menu.
struct QtTexts {
    QStringList buttons;
    QStringList menu;
};

QtTexts qtTexts() {
    QtTexts texts;
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    for (auto* box : dialog.findChildren<QDialogButtonBox*>())
        for (auto* button : box->buttons()) texts.buttons << button->text();
    QLineEdit edit;
    std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    for (auto* action : menu->actions())
        if (!action->isSeparator()) texts.menu << action->text();
    return texts;
}

TEST(QtTranslationsTest, QtsOwnTextsFollowTheInterfaceLanguage) {
    const auto english = qtTexts();
    ASSERT_TRUE(english.buttons.contains("Cancel")) << english.buttons.join(", ").toStdString();

    // English needs no catalogue: nothing installed, nothing changed.
    EXPECT_EQ(installQtTranslations(InterfaceLanguage::english), nullptr);
    EXPECT_EQ(qtTexts().buttons, english.buttons);

    // Japanese: Qt's own catalogue from Debian's translations package.
    auto* japanese = installQtTranslations(InterfaceLanguage::japanese);
    ASSERT_NE(japanese, nullptr) << "Qt's Japanese catalogue (qtbase_ja.qm, package qt6-translations-l10n) is missing";
    const auto translated = qtTexts();
    QCoreApplication::removeTranslator(japanese);
    delete japanese;
    EXPECT_TRUE(translated.buttons.contains("キャンセル")) << translated.buttons.join(", ").toStdString();
    EXPECT_FALSE(translated.buttons.contains("Cancel"));
    EXPECT_NE(translated.menu, english.menu);
    EXPECT_TRUE(translated.menu.filter("コピー").size() == 1) << translated.menu.join(", ").toStdString();

    // A folder without the catalogue: nothing installed, Qt stays English.
    QTemporaryDir empty;
    EXPECT_EQ(installQtTranslations(InterfaceLanguage::japanese, empty.path()), nullptr);
    EXPECT_EQ(qtTexts().buttons, english.buttons);
}

} // namespace
} // namespace tomelet
