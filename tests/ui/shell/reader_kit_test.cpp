/*
 * Checks the small helpers that the reader's widgets share: accessibility texts, symbol icons and
 * spoken announcements. Icons are judged by their rendered pixels. For announcements, a handler
 * installed in Qt collects accessibility events into a vector owned by the test, reached through a
 * file-level pointer that is set only while that test listens.
 */
#include "qt_test_application.h"
#include "ui/qt/accessibility.h"
#include "ui/qt/reader_announcer.h"
#include "ui/qt/reader_icon.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QImage>
#include <QLabel>
#include <QPushButton>

namespace tomelet {
namespace {

TEST(ReaderKitTest, AccessibilitySetsTheFourFieldsAndKeepsWhatIsNotGiven) {
    QPushButton button;
    setAccessibility(&button, "next-page-button", "次のページ", "5ページへ移動します", "次のページへ");
    EXPECT_EQ(button.objectName(), "next-page-button");
    EXPECT_EQ(button.accessibleName(), "次のページ");
    EXPECT_EQ(button.accessibleDescription(), "5ページへ移動します");
    EXPECT_EQ(button.toolTip(), "次のページへ");
    // Only the name is given this time, so the description and tooltip of the first call must
    // remain.
    setAccessibility(&button, "other", "別");
    EXPECT_EQ(button.accessibleDescription(), "5ページへ移動します");
    EXPECT_EQ(button.toolTip(), "次のページへ");
    // A null widget must be tolerated; returning without a crash is all that is tested.
    setAccessibility(nullptr, "nothing");
}

// Offscreen there is no icon theme: every symbol the views use must still
// draw something, in the colour asked for.
TEST(ReaderKitTest, EverySymbolDrawsWithoutATheme) {
    for (const char* name : {"arrow.clockwise", "checkmark.circle.fill", "exclamationmark.triangle",
                             "magnifyingglass.circle", "person.crop.circle.badge.questionmark", "chevron.left",
                             "chevron.right", "book"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(freedesktopIconName(name));
        EXPECT_TRUE(hasBundledReaderIcon(name));
        ASSERT_FALSE(readerIcon(name).isNull());
        QImage image = readerIcon(name, QColor(0, 200, 0)).pixmap(QSize(32, 32)).toImage();
        int green = 0, other = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                QColor c = image.pixelColor(x, y);
                // Soft edges and the empty background are passed over; only nearly opaque pixels
                // are judged by colour.
                if (c.alpha() < 200) continue;
                (c.green() > 150 && c.red() < 60 && c.blue() < 60 ? green : other)++;
            }
        }
        EXPECT_GT(green, 20);
        EXPECT_FALSE(readerIcon(name).pixmap(QSize(16, 16)).isNull());
    }
    EXPECT_TRUE(readerIcon("no.such.symbol").isNull());
    EXPECT_TRUE(readerIcon("no.such.symbol", Qt::red).isNull());
    EXPECT_FALSE(freedesktopIconName("no.such.symbol"));
}

// Qt takes a plain function as its handler, which can't capture a test's vector, so the handler
// finds it through this pointer.
std::vector<std::pair<QAccessible::Event, QString>>* caught = nullptr;

void catchEvent(QAccessibleEvent* event) {
    if (!caught) return;
    QString name;
    // The name is copied during the event, because the next announcement changes the same label's
    // text.
    if (auto* interface = event->accessibleInterface()) name = interface->text(QAccessible::Name);
    caught->emplace_back(event->type(), name);
}

// Qt hands accessibility events on only while an assistive technology is
// attached (never offscreen); then the alert carries the label's text.
TEST(ReaderKitTest, AnnouncementsGoOnAHiddenLabelThatRaisesAnAlert) {
    std::vector<std::pair<QAccessible::Event, QString>> events;
    caught = &events;
    QAccessible::installUpdateHandler(catchEvent);
    QWidget host;
    ReaderAnnouncer announcer(&host);
    host.show();
    announcer.announce("操作を隠しました");
    EXPECT_EQ(announcer.label()->text(), "操作を隠しました");
    announcer.announce("操作を表示しました");
    // The handler is removed and the pointer cleared before the vector goes out of scope, so no
    // later event can write to it.
    QAccessible::installUpdateHandler(nullptr);
    caught = nullptr;

    // Showing the host shows its children too unless they were hidden explicitly, so this proves
    // that the label was.
    EXPECT_TRUE(announcer.label()->isHidden());
    EXPECT_EQ(announcer.label()->parentWidget(), &host);
    EXPECT_EQ(announcer.label()->text(), "操作を表示しました");
    EXPECT_EQ(announcer.label()->accessibleName(), "操作を表示しました");
    std::vector<QString> alerts;
    for (const auto& [type, name] : events) {
        if (type == QAccessible::Alert) alerts.push_back(name);
    }
    if (QAccessible::isActive()) {
        EXPECT_EQ(alerts, (std::vector<QString>{"操作を隠しました", "操作を表示しました"}));
    } else {
        EXPECT_TRUE(alerts.empty());
    }
}

} // namespace
} // namespace tomelet
