// The note editor and the ask-AI sheet on their own: when saving is allowed,
// what save receives, the quote row, and the composed question shown, copied
// and reset as the reader types.
#include "platform/core/files.h"
#include "platform/core/localization.h"
#include "qt_test_application.h"
#include "ui/annotations/reader_ask_ai_view.h"
#include "ui/annotations/reader_note_editor.h"
#include "typing.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace tomelet {
namespace {

// The file's bytes are compared as they are with UTF-8 text from the widgets, so even a stray
// newline at the end of a golden file fails a test.
std::string golden(const std::string& name) {
    return files::readFile(std::filesystem::path(TOMELET_TEST_DATA_DIR) / "annotations" / name);
}

class AnnotationSheetsTest : public ::testing::Test {
protected:
    // Titles and labels are expected as Japanese literals, so the language is set before a test
    // body builds its first widget.
    void SetUp() override { setInterfaceLanguage(InterfaceLanguage::japanese); }

    // Two calls with the same arguments give equal drafts, which lets a test build its expected
    // value by calling this again. The quote is filled in unless a caller passes nullopt or an
    // empty string.
    static ReaderNoteDraft draft(std::optional<std::string> noteId, std::string body,
                                 std::optional<std::string> quote = "川の引用") {
        ReaderNoteDraft d;
        d.id = "draft-1";
        d.pageNumber = 12;
        d.quote = std::move(quote);
        d.highlightId = "h1";
        d.noteId = std::move(noteId);
        d.body = std::move(body);
        return d;
    }
    // The ask-AI golden texts are matched against text composed from these values, so a change
    // here means changing those files too.
    static ReaderCitation citation() {
        return ReaderCitation{"book-1", "川の本", {"山田太郎", "佐藤花子"}, 12, "10",
                              "桜が川に散る。", "春の日、", "舟がゆく。"};
    }
};

// Blankness blocks saving only for a new note. A draft with a noteId may be saved empty or with
// white space alone, so erasing an existing note's text is a change that reaches the save
// callback.
TEST_F(AnnotationSheetsTest, NoteEditorSavesOnlyWhatMakesSense) {
    struct Case {
        const char* what;
        std::optional<std::string> noteId;
        std::string body;
        bool enabled;
    };
    for (const auto& c : std::vector<Case>{{"new and blank", std::nullopt, " \n\t ", false},
                                           {"new and empty", std::nullopt, "", false},
                                           {"new with words", std::nullopt, " 言葉 ", true},
                                           {"existing, erased", "n1", "", true},
                                           {"existing, blank", "n1", "  \n", true}}) {
        // Declared before the editor, whose callback holds a reference to it, so it outlives the
        // editor.
        std::vector<ReaderNoteDraft> saved;
        ReaderNoteEditor editor(draft(c.noteId, c.body), QStringLiteral("12ページ"),
                                [&](ReaderNoteDraft d) { saved.push_back(std::move(d)); });
        EXPECT_EQ(editor.saveButton()->isEnabled(), c.enabled) << c.what;
        EXPECT_EQ(editor.saveButton()->objectName(), QStringLiteral("reader-note-save"));
        EXPECT_EQ(editor.windowTitle(), c.noteId ? QStringLiteral("メモを編集") : QStringLiteral("メモを追加"));
        // QAbstractButton::click() does nothing on a disabled button, so the same click serves
        // both outcomes: one saved draft or none.
        editor.saveButton()->click();
        if (c.enabled) {
            // The body goes as typed, every other field unchanged.
            ASSERT_EQ(saved.size(), 1u) << c.what;
            EXPECT_EQ(saved[0], draft(c.noteId, c.body)) << c.what;
            EXPECT_EQ(editor.result(), QDialog::Accepted);
        } else {
            EXPECT_TRUE(saved.empty()) << c.what;
        }
    }

    // Typing into a blank new note enables saving; cancel after typing saves nothing.
    std::vector<ReaderNoteDraft> saved;
    ReaderNoteEditor editor(draft(std::nullopt, ""), QStringLiteral("12ページ"),
                            [&](ReaderNoteDraft d) { saved.push_back(std::move(d)); });
    // A widget gets keyboard focus only in an active window, so the editor is shown and events run
    // before the focus check.
    editor.show();
    testing::processQtEvents();
    EXPECT_EQ(QApplication::focusWidget(), editor.bodyEditor());
    EXPECT_EQ(editor.bodyEditor()->objectName(), QStringLiteral("reader-note-editor"));
    EXPECT_GE(editor.minimumWidth(), 420);
    EXPECT_GE(editor.minimumHeight(), 360);
    testing::typeText(editor.bodyEditor(), QStringLiteral("メモ"));
    EXPECT_TRUE(editor.saveButton()->isEnabled());
    // Saving is enabled at this point, so the empty list shows that cancel bypasses the callback
    // even when there is something to save.
    editor.cancelButton()->click();
    EXPECT_TRUE(saved.empty());
    EXPECT_EQ(editor.result(), QDialog::Rejected);
}

// A note is kept to 20,000 characters (code points: a Japanese character
// or an emoji is one): the count shows from 18,000 on, and past the limit the
// editor says how many to take out and won't save; nothing typed is cut.
TEST_F(AnnotationSheetsTest, NoteEditorKeepsANoteToItsLongestLength) {
    constexpr auto maximum = ReaderAnnotationsModel::kMaximumNoteCharacters;
    // The unit is a string because one character takes several bytes in UTF-8: 字 takes three and 😀
    // four. n therefore counts characters, not bytes.
    auto text = [](std::size_t n, const std::string& unit) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += unit;
        return out;
    };
    struct Case {
        const char* what;
        std::string body;
        bool shown;
        QString label;
        bool enabled;
    };
    // The emoji case tells code points from QString units: 20,000 emoji are 40,000 UTF-16 units,
    // which would fail if size() were the count. The last case has 20,012 characters, hence the 12
    // to take out in its message.
    const Case cases[] = {
        {"short", "メモ", false, {}, true},
        {"below the count", text(17'999, "字"), false, {}, true},
        {"the count", text(18'000, "字"), true, QStringLiteral("18000 / 20000文字"), true},
        {"at the limit, emoji", text(maximum, "😀"), true, QStringLiteral("20000 / 20000文字"), true},
        {"past it", text(maximum + 12, "字"), true, QStringLiteral("メモは20000文字までです。あと12文字減らしてください"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<ReaderNoteDraft> saved;
        ReaderNoteEditor editor(draft(std::nullopt, c.body), QStringLiteral("12ページ"),
                                [&](ReaderNoteDraft d) { saved.push_back(std::move(d)); });
        // The editor is not shown here, so isVisible() would be false in every case. isVisibleTo()
        // asks whether the label would appear once the editor does.
        EXPECT_EQ(editor.lengthLabel()->isVisibleTo(&editor), c.shown);
        if (c.shown) {
            EXPECT_EQ(editor.lengthLabel()->text(), c.label);
        }
        EXPECT_EQ(editor.saveButton()->isEnabled(), c.enabled);
        editor.saveButton()->click();
        EXPECT_EQ(saved.size(), c.enabled ? 1u : 0u);
        // Read after the click, so neither loading the text nor trying to save it may shorten it.
        EXPECT_EQ(editor.bodyEditor()->toPlainText().toStdString(), c.body) << "nothing typed is cut";
    }
}

TEST_F(AnnotationSheetsTest, NoteEditorQuoteRow) {
    const auto noop = [](ReaderNoteDraft) {};
    // A missing quote and an empty one are treated alike: the section is not created at all,
    // rather than created and hidden.
    for (const auto& quote : std::vector<std::optional<std::string>>{std::nullopt, ""}) {
        ReaderNoteEditor editor(draft(std::nullopt, "", quote), QStringLiteral("12ページ"), noop);
        EXPECT_FALSE(editor.quoteLabel());
        EXPECT_FALSE(editor.findChild<QWidget*>("reader-note-quote-section"));
    }
    // A long quote is cut to six lines in the row; the draft keeps it whole.
    std::string longQuote;
    // Forty times 15 characters makes 600, well beyond six lines at this width.
    for (int i = 0; i < 40; ++i) longQuote += "長い引用の文がここに続きます。";
    ReaderNoteEditor editor(draft(std::nullopt, "", longQuote), QStringLiteral("12ページ（印刷10ページ）"), noop);
    ASSERT_TRUE(editor.quoteLabel());
    EXPECT_TRUE(editor.quoteLabel()->text().endsWith(QStringLiteral("…")));
    // Both sides are measured in QString units. The std::string's own size would be its UTF-8
    // bytes, 1,800 here, and the comparison would prove little.
    EXPECT_LT(editor.quoteLabel()->text().size(), QString::fromStdString(longQuote).size());
    EXPECT_EQ(editor.draft().quote, longQuote);
    // The section is found by object name and its title read as a Qt property, so the test does
    // not depend on the section's class.
    EXPECT_EQ(editor.findChild<QWidget*>("reader-note-quote-section")->property("title").toString(),
              QStringLiteral("12ページ（印刷10ページ）"));
}

TEST_F(AnnotationSheetsTest, AskAIComposesCopiesAndResets) {
    ReaderAskAIView sheet(citation());
    EXPECT_GE(sheet.minimumWidth(), 460);
    EXPECT_GE(sheet.minimumHeight(), 480);
    EXPECT_EQ(sheet.windowTitle(), QStringLiteral("AIに聞く"));
    // Blank question: the fixed request stands in; the text is the golden one.
    EXPECT_EQ(sheet.promptView()->toPlainText().toStdString(), golden("ask-ai-blank.txt"));
    // The golden file fixes the wording, while this check ties the view to the citation's own
    // composing method. A change to the wording in that method still passes here and fails above.
    EXPECT_EQ(sheet.promptView()->toPlainText().toStdString(), citation().askAIQuestion(""));
    EXPECT_TRUE(sheet.promptView()->isReadOnly());
    EXPECT_TRUE(sheet.promptView()->font().fixedPitch());
    EXPECT_EQ(sheet.copyButton()->text(), QStringLiteral("質問文をコピー"));

    // Every keystroke recomposes the text.
    testing::typeText(sheet.questionField(), QStringLiteral("この比喩は?"));
    EXPECT_EQ(sheet.promptView()->toPlainText().toStdString(), golden("ask-ai-question.txt"));
    EXPECT_EQ(sheet.promptView()->toPlainText().toStdString(), citation().askAIQuestion("この比喩は?"));

    // Other text goes on the clipboard first, so a copy button that only changed its title would
    // be caught.
    QApplication::clipboard()->setText(QStringLiteral("earlier"));
    sheet.copyButton()->click();
    EXPECT_EQ(sheet.copyButton()->text(), QStringLiteral("コピーしました"));
    // The clipboard owns this object and may drop it when its contents change, so it is read
    // before the next click copies again.
    const auto* data = QApplication::clipboard()->mimeData();
    EXPECT_EQ(data->text(), sheet.promptView()->toPlainText());
    // An exact list: adding a rich text format beside the plain one would fail.
    EXPECT_EQ(data->formats(), QStringList{"text/plain"});
    sheet.copyButton()->click();  // again: still copied, same text
    EXPECT_EQ(sheet.copyButton()->text(), QStringLiteral("コピーしました"));

    // One keystroke turns the title back; the clipboard keeps what was copied.
    const auto copied = QApplication::clipboard()->text();
    // The extra letter also makes the composed text differ from the copied one, so the clipboard
    // check would notice an automatic copy.
    testing::typeText(sheet.questionField(), QStringLiteral("x"));
    EXPECT_EQ(sheet.copyButton()->text(), QStringLiteral("質問文をコピー"));
    EXPECT_EQ(QApplication::clipboard()->text(), copied);

    // The share menu offers the text as composed now.
    sheet.shareButton()->click();
    ASSERT_TRUE(sheet.shareMenu());
    // Cleared so that text left from the copy button cannot satisfy the check on the share menu.
    QApplication::clipboard()->clear();
    sheet.shareMenu()->copyAction()->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), sheet.composedText());
    sheet.shareMenu()->close();
}

// Has no expectations of its own; it puts the windows into states worth seeing. Events run before
// each picture so that layout and typed text have settled.
TEST_F(AnnotationSheetsTest, Screenshot) {
    ReaderNoteEditor editor(draft(std::nullopt, "川の流れについてのメモ"), QStringLiteral("12ページ（印刷10ページ）"),
                            [](ReaderNoteDraft) {});
    editor.show();
    testing::processQtEvents();
    testing::saveScreenshot(editor, "annotations-note-editor");

    std::string tooLong;
    // 120 characters past the limit, so the picture includes the message asking for that many to
    // be removed.
    for (std::size_t i = 0; i < ReaderAnnotationsModel::kMaximumNoteCharacters + 120; ++i) tooLong += "川";
    ReaderNoteEditor over(draft("n1", tooLong), QStringLiteral("12ページ（印刷10ページ）"), [](ReaderNoteDraft) {});
    over.show();
    testing::processQtEvents();
    testing::saveScreenshot(over, "annotations-note-editor-too-long");

    ReaderAskAIView sheet(citation());
    sheet.show();
    testing::typeText(sheet.questionField(), QStringLiteral("この比喩は何を表していますか"));
    testing::processQtEvents();
    testing::saveScreenshot(sheet, "annotations-ask-ai");
}

} // namespace
} // namespace tomelet
