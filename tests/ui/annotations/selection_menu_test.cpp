// The selection menu on its own: its items, their identifiers and help, the
// ring of the existing colour, and what each click calls; the share menu's
// three ways out.
#include "qt_test_application.h"
#include "platform/core/localization.h"
#include "ui/annotations/reader_highlight_swatch.h"
#include "ui/annotations/reader_selection_menu.h"
#include "ui/annotations/share_menu.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QMimeData>
#include <QTest>
#include <QToolButton>

#include <fstream>
#include <sstream>

namespace tomelet {
namespace {

// Drives the selection menu with callbacks that append a word to a log, then checks how the menu
// is laid out and which callback a click reaches. The callbacks hold a pointer to their Calls
// object, so a test declares it before the menus and it outlives them. Listing the items as object
// names lets order and dividers be compared in one go. The share test follows one awkward text
// through the clipboard, a mail URL and a saved file, with services of its own in place of the
// file dialog and the browser.
struct Calls {
    std::vector<std::string> log;
    ReaderSelectionMenuActions actions() {
        ReaderSelectionMenuActions a;
        // The colour is logged as its enum number, so the expected strings depend on the order of
        // the enumerators: blue gives "highlight:1" and underline "highlight:4".
        a.highlight = [this](HighlightColor c) { log.push_back("highlight:" + std::to_string(static_cast<int>(c))); };
        a.addNote = [this] { log.push_back("addNote"); };
        a.copy = [this] { log.push_back("copy"); };
        a.lookUp = [this] { log.push_back("lookUp"); };
        a.translate = [this] { log.push_back("translate"); };
        a.askAI = [this] { log.push_back("askAI"); };
        a.deleteHighlight = [this] { log.push_back("delete"); };
        return a;
    }
};

// Keeps the order of items(). Both dividers carry the same name, so a divider that moves or is
// missing shows up in the comparison too.
QStringList identifiers(const ReaderSelectionMenu& menu) {
    QStringList out;
    for (auto* w : menu.items()) out << w->objectName();
    return out;
}

class SelectionMenuTest : public ::testing::Test {
protected:
    // The expected tool tips are Japanese literals, so the language is set anew before each test,
    // whatever an earlier one left behind.
    void SetUp() override { setInterfaceLanguage(InterfaceLanguage::japanese); }
};

TEST_F(SelectionMenuTest, APlainSelectionAndOneOnAnUnderline) {
    Calls calls;
    ReaderSelectionMenu plain(std::nullopt, QStringLiteral("共有する文"), calls.actions());
    // Thirteen names. The menu on an underline must begin with the same thirteen, so this list
    // serves both halves of the test.
    const QStringList plainItems{"reader-selection-color-yellow", "reader-selection-color-blue",
                                 "reader-selection-color-pink", "reader-selection-color-orange",
                                 "reader-selection-color-underline", "reader-selection-divider",
                                 "reader-selection-note", "reader-selection-ask-ai", "reader-selection-divider",
                                 "reader-selection-copy", "reader-selection-look-up", "reader-selection-translate",
                                 "reader-selection-share"};
    EXPECT_EQ(identifiers(plain), plainItems);
    for (auto color : {HighlightColor::yellow, HighlightColor::blue, HighlightColor::pink, HighlightColor::orange,
                       HighlightColor::underline}) {
        // Built with no existing colour, so no button may carry the ring.
        EXPECT_FALSE(plain.colorButton(color)->isChecked());
        EXPECT_EQ(plain.colorButton(color)->size(), QSize(30, 30));
    }
    EXPECT_EQ(plain.colorButton(HighlightColor::yellow)->toolTip(), QStringLiteral("黄でハイライト"));
    EXPECT_EQ(plain.colorButton(HighlightColor::pink)->accessibleName(), QStringLiteral("ピンクでハイライト"));
    EXPECT_EQ(plain.colorButton(HighlightColor::underline)->toolTip(), QStringLiteral("下線を引く"));
    EXPECT_EQ(plain.findChild<QToolButton*>("reader-selection-look-up")->toolTip(), QStringLiteral("辞書で調べる"));

    ReaderSelectionMenu onUnderline(HighlightColor::underline, QStringLiteral("共有する文"), calls.actions());
    auto items = identifiers(onUnderline);
    // Delete comes last, straight after share, with no divider before it.
    EXPECT_EQ(items.mid(0, plainItems.size()), plainItems);
    EXPECT_EQ(items.back(), QStringLiteral("reader-selection-delete"));
    // Thirteen shared items plus delete make fourteen; with the two checks above, that leaves no
    // room for a divider before it.
    EXPECT_EQ(items.size(), plainItems.size() + 1);
    EXPECT_TRUE(onUnderline.colorButton(HighlightColor::underline)->isChecked());
    EXPECT_FALSE(onUnderline.colorButton(HighlightColor::yellow)->isChecked());

    // Every click calls its one action; the existing colour highlights again
    // and stays checked.
    const std::vector<std::pair<const char*, std::string>> clicks{
        {"reader-selection-color-underline", "highlight:4"}, {"reader-selection-color-blue", "highlight:1"},
        {"reader-selection-note", "addNote"},                {"reader-selection-ask-ai", "askAI"},
        {"reader-selection-copy", "copy"},                   {"reader-selection-look-up", "lookUp"},
        {"reader-selection-translate", "translate"},         {"reader-selection-delete", "delete"}};
    // The log is emptied before each click and compared whole, so a button that called a second
    // action would fail as well. Share is left out because it opens a menu; the next test covers
    // it.
    for (const auto& [identifier, expected] : clicks) {
        auto* button = onUnderline.findChild<QAbstractButton*>(identifier);
        ASSERT_TRUE(button) << identifier;
        calls.log.clear();
        button->click();
        EXPECT_EQ(calls.log, std::vector<std::string>{expected}) << identifier;
    }
    // A checkable Qt button toggles itself when clicked. After clicks on underline and blue the
    // ring must still show the colour given at construction.
    EXPECT_TRUE(onUnderline.colorButton(HighlightColor::underline)->isChecked());
    EXPECT_FALSE(onUnderline.colorButton(HighlightColor::blue)->isChecked());
}

TEST_F(SelectionMenuTest, ShareOffersExactlyTheTextThreeWays) {
    // Holds the characters that mean something in a URL (&, #, ?, =, a space, a newline) next to
    // Japanese text, and all three ways out must give it back unchanged.
    const QString text = QStringLiteral("「桜 & 川 #1」\n――『本』12ページ\ntomelet://open?x=1&y=2");
    Calls calls;
    ReaderSelectionMenu menu(std::nullopt, text, calls.actions());
    menu.findChild<QToolButton*>("reader-selection-share")->click();
    ASSERT_TRUE(menu.shareMenu());
    // The menu handles sharing itself, so none of the callbacks may have run.
    EXPECT_TRUE(calls.log.empty());

    // A known text goes in first, so the copy can't pass on something already on the clipboard.
    QApplication::clipboard()->setText(QStringLiteral("before"));
    menu.shareMenu()->copyAction()->trigger();
    const auto* data = QApplication::clipboard()->mimeData();
    EXPECT_EQ(data->text(), text);
    // Plain text must be the one format offered; a rich-text version beside it would fail here.
    EXPECT_EQ(data->formats(), QStringList{"text/plain"});

    // The mail body is percent-encoded: nothing in it can end the URL's query.
    const auto url = ShareMenu::mailURL(text);
    const auto encoded = url.toEncoded();
    EXPECT_TRUE(encoded.startsWith("mailto:?body=")) << encoded.toStdString();
    // The prefix is cut off first because it holds a "?" and a "=" itself, which the search below
    // must not find.
    const auto body = encoded.mid(QByteArray("mailto:?body=").size());
    for (const char* raw : {"&", "#", "\n", " ", "?", "="}) EXPECT_FALSE(body.contains(raw)) << raw;
    EXPECT_TRUE(body.contains("%26") && body.contains("%23") && body.contains("%0A"));
    // Decoding once must give the original, which also rules out a body that was encoded twice.
    EXPECT_EQ(QString::fromUtf8(QByteArray::fromPercentEncoding(body)), text);

    // Saving writes the text's exact bytes; a cancelled choice writes nothing;
    // a folder that can't be written is reported.
    testing::TemporaryDirectory folder;
    const auto path = QString::fromStdString((folder / "quote.txt").string());
    std::vector<QUrl> opened;
    std::vector<QString> errors;
    // The chooser reads this variable by reference, so one ShareMenu serves three saves: a good
    // path, a folder that doesn't exist, and an empty path for a cancelled choice.
    QString chosen = path;
    ShareMenu share(text, ShareServices{[&](QWidget*) { return chosen; },
                                        [&](const QUrl& u) {
                                            opened.push_back(u);
                                            return true;
                                        },
                                        [&](QWidget*, const QString& m) { errors.push_back(m); }});
    share.saveAction()->trigger();
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), text.toUtf8());
    // Neither the group nor other users may read the saved quote.
    EXPECT_EQ(written.permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions{});
    chosen = QString::fromStdString((folder / "missing" / "quote.txt").string());
    share.saveAction()->trigger();
    EXPECT_EQ(errors.size(), 1u);
    chosen.clear();
    share.saveAction()->trigger();
    // Still the one error from the missing folder: cancelling adds none.
    EXPECT_EQ(errors.size(), 1u);
    share.mailAction()->trigger();
    ASSERT_EQ(opened.size(), 1u);
    // The same URL as the one taken apart above, so those checks hold for what is really opened.
    EXPECT_EQ(opened[0], ShareMenu::mailURL(text));
}

TEST_F(SelectionMenuTest, Screenshot) {
    Calls calls;
    // Parent and owner of both menus. It is declared after the callbacks' log, so the menus go
    // first.
    QWidget backdrop;
    backdrop.resize(460, 130);
    backdrop.setAutoFillBackground(true);
    QPalette p = backdrop.palette();
    p.setColor(QPalette::Window, QColor(235, 232, 225));
    backdrop.setPalette(p);
    auto* plain = new ReaderSelectionMenu(std::nullopt, QStringLiteral("t"), calls.actions(), {}, &backdrop);
    plain->move(20, 16);
    auto* underline = new ReaderSelectionMenu(HighlightColor::underline, QStringLiteral("t"), calls.actions(), {}, &backdrop);
    underline->move(20, 70);
    backdrop.show();
    testing::processQtEvents();
    // Five colour buttons of 30 pixels take 150 on their own, so a laid-out menu must be wider.
    // The events above have to run before the width means anything.
    EXPECT_GT(plain->width(), 5 * 30);
    testing::saveScreenshot(backdrop, "annotations-selection-menu");
}

} // namespace
} // namespace tomelet
