// The shortcut table in Qt terms (key sequences), the shortcut list view and
// the page bar's widget layout.
#include "qt_test_application.h"
#include "ui/reader/reader_page_bar_widget_layout.h"
#include "ui/reader/reader_shortcut_key_sequence.h"
#include "ui/reader/reader_shortcut_list_view.h"

#include <gtest/gtest.h>

#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <set>

namespace tomelet {
namespace {

// Three separate checks: shortcut ids turned into QKeySequence values, the list view built from
// those shortcuts, and the page bar's layout run on plain widgets. The source declared here stands
// in for the system's appearance, so the list test can change the text scale while the view is
// open. That test keeps its own shared pointer to the source after handing it to Appearance, and
// processes Qt events after each change before it looks at the view.
class ShortcutAppearanceSource : public AppearanceSource {
public:
    AppearanceValues values;
    AppearanceValues read() override { return values; }
    void setTextScale(double scale) {
        // Stored before the signal goes out, so a listener that calls read() in response gets the
        // new scale.
        values.textScale = scale;
        changed.emit();
    }
};

TEST(ReaderShortcutWidgetsTest, KeySequencesMatchTheTable) {
    const std::vector<std::pair<const char*, QKeySequence>> cases{
        {"next-page", QKeySequence(Qt::Key_PageDown)},
        {"first-page", QKeySequence(Qt::ControlModifier | Qt::Key_Up)},
        {"go-to-page", QKeySequence(Qt::ControlModifier | Qt::Key_L)},
        {"back", QKeySequence(Qt::ControlModifier | Qt::Key_BracketLeft)},
        {"contents", QKeySequence(Qt::ControlModifier | Qt::AltModifier | Qt::Key_T)},
        {"page-grid", QKeySequence(Qt::ControlModifier | Qt::AltModifier | Qt::Key_2)},
        {"stop-speech", QKeySequence(Qt::ControlModifier | Qt::AltModifier | Qt::Key_Period)},
        {"next-sentence", QKeySequence(Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_Right)},
        {"ruler-previous-line", QKeySequence(Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_Up)},
        {"zoom-in", QKeySequence(Qt::ControlModifier | Qt::Key_Plus)},
        {"zoom-out", QKeySequence(Qt::ControlModifier | Qt::Key_Minus)},
        {"full-screen", QKeySequence(Qt::Key_F11)},
        {"reading-mode", QKeySequence(Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_R)},
        {"shortcut-list", QKeySequence(Qt::ControlModifier | Qt::Key_Slash)},
    };
    for (const auto& [id, sequence] : cases) {
        EXPECT_EQ(readerKeySequence(id), sequence) << id;
    }
    // No two entries share a key sequence.
    std::set<QString> seen;
    // The set's insert reports false for a text it already holds, so a clash fails on the later of
    // the two entries and prints its id. Two entries without a key would clash too, both having
    // empty text.
    for (const auto& shortcut : ReaderShortcut::all()) {
        EXPECT_TRUE(seen.insert(readerKeySequence(shortcut).toString(QKeySequence::PortableText)).second) << shortcut.id;
    }
}

TEST(ReaderShortcutWidgetsTest, ListShowsEverySectionAndStacksRowsAtLargeText) {
    auto source = std::make_shared<ShortcutAppearanceSource>();
    Appearance appearance(source);
    ReaderShortcutListView list(appearance);
    list.resize(440, 680);
    list.show();
    testing::processQtEvents();
    EXPECT_EQ(list.objectName(), "keyboard-shortcuts-list");
    EXPECT_GE(list.minimumWidth(), 360);
    EXPECT_GE(list.minimumHeight(), 420);
    for (auto group : readerShortcutGroups()) {
        auto* heading = list.heading(group);
        ASSERT_TRUE(heading) << rawValue(group);
        EXPECT_EQ(heading->text().toStdString(), title(group));
    }
    auto* back = list.row("back");
    ASSERT_TRUE(back);
    auto* keys = back->findChild<QLabel*>("keys");
    ASSERT_TRUE(keys);
    EXPECT_EQ(keys->text(), "Ctrl+[");
    EXPECT_EQ(keys->accessibleName(), "Control 左角かっこ");
    // Monospaced: narrow and wide letters take the same width.
    QFontMetrics metrics(keys->font());
    EXPECT_EQ(metrics.horizontalAdvance("iiii"), metrics.horizontalAdvance("MMMM"))
        << QFontInfo(keys->font()).family().toStdString();

    // The pages section ends with the two extra rows and then the footnote.
    auto* column = qobject_cast<QVBoxLayout*>(list.widget()->layout());
    ASSERT_TRUE(column);
    // indexOf gives -1 for a widget that isn't in the column, so a missing navigation heading
    // fails the last comparison below, since no index is less than -1.
    int escape = column->indexOf(list.row("paper-esc"));
    int arrows = column->indexOf(list.row("paper-←  →"));
    int lastPage = column->indexOf(list.row("go-to-page"));
    int note = column->indexOf(list.widget()->findChild<QLabel*>("keyboard-shortcuts-footnote"));
    int nextHeading = column->indexOf(list.heading(ReaderShortcut::Group::navigation));
    EXPECT_EQ(arrows, lastPage + 1);
    EXPECT_EQ(escape, arrows + 1);
    EXPECT_EQ(note, escape + 1);
    EXPECT_LT(note, nextHeading);

    EXPECT_FALSE(list.stacksRows());
    // QHBoxLayout and QVBoxLayout are sibling classes, so the cast gives null for the other
    // direction and tells side by side from stacked.
    EXPECT_TRUE(qobject_cast<QHBoxLayout*>(list.row("search")->layout()));
    source->setTextScale(1.5);
    testing::processQtEvents();
    EXPECT_TRUE(list.stacksRows());
    // Looked up again after the scale change, so the test doesn't rely on the earlier row widget
    // still being there.
    ASSERT_TRUE(list.row("search"));
    EXPECT_TRUE(qobject_cast<QVBoxLayout*>(list.row("search")->layout()));
}

// The widget layout applies the pure layout to real children.
TEST(ReaderShortcutWidgetsTest, PageBarWidgetLayoutWrapsTheSliderWhenNarrow) {
    QWidget bar;
    auto* layout = new ReaderPageBarWidgetLayout(&bar);
    std::vector<QWidget*> children;
    for (auto size : {QSize(28, 28), QSize(80, 20), QSize(100, 22), QSize(28, 28)}) {
        auto* child = new QWidget(&bar);
        child->setFixedSize(size);
        // The third child plays the slider. setFixedSize pinned both its limits, so both are
        // loosened here: the width may vary while the height stays 22.
        if (children.size() == 2) {
            child->setMinimumSize(0, 22);
            child->setMaximumSize(QWIDGETSIZE_MAX, 22);
        }
        layout->addWidget(child);
        children.push_back(child);
    }
    EXPECT_EQ(layout->sizeHint(), QSize(600, 28));
    // 318 is the narrowest single row: 28 + 80 + 140 + 28 makes 276, and three gaps of 14 add 42.
    // The slider starts at 28 + 14 + 80 + 14 = 136, and its y of 3 centres 22 in 28.
    layout->setGeometry(QRect(0, 0, 318, 28));
    EXPECT_TRUE(layout->placedInOneRow());
    EXPECT_EQ(children[2]->geometry(), QRect(136, 3, 140, 22));
    // One pixel less and the slider gets its own row: 28, a gap of 7, then 22, which makes 57 and
    // puts the slider at y 35.
    EXPECT_EQ(layout->heightForWidth(317), 28 + 7 + 22);
    layout->setGeometry(QRect(0, 0, 317, 57));
    EXPECT_FALSE(layout->placedInOneRow());
    EXPECT_EQ(children[2]->geometry(), QRect(0, 35, 317, 22));
    // QRect::right() is left + width - 1, so 316 is flush with the edge of a bar 317 wide.
    EXPECT_EQ(children[3]->geometry().right(), 316);

    // takeAt hands the layout item to the caller, who must delete it; the child widget still
    // belongs to the bar. With three children left, the layout reports no height.
    delete layout->takeAt(3);
    EXPECT_EQ(layout->heightForWidth(500), 0);
}

} // namespace
} // namespace tomelet
