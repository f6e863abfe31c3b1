/*
 * Gives the test program its single QApplication and the helpers that drive and capture widgets. A
 * gtest environment registered during static initialisation creates the application before the
 * first test and destroys it after the last. Both widget helpers drain Qt's queue through
 * processQtEvents, one after its event and the other before its grab, so they can only be called
 * while that application exists.
 */
#include "qt_test_application.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace tomelet::testing {

namespace {

// Read once, before the first test starts any thread: reading the environment
// while a library sets a variable on another thread is a data race.
std::string& screenshotFolder() {
    static std::string folder;
    return folder;
}

class QtEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        if (const char* folder = std::getenv("TOMELET_SCREENSHOT_DIR")) screenshotFolder() = folder;
        // QApplication keeps referring to argc and argv for as long as it lives, so these are
        // static and outlast SetUp.
        static int argc = 1;
        static char name[] = "ui_tests";
        static char* argv[] = {name, nullptr};
        application_ = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override { application_.reset(); }

private:
    std::unique_ptr<QApplication> application_;
};

// gtest takes ownership of the environment and deletes it, so nothing here may.
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

} // namespace

void processQtEvents() {
    // processEvents alone doesn't carry out deferred deletes, so they are sent first; a null
    // receiver means those of every object.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

void wheelOver(QWidget& widget, int notches) {
    const QPointF at = QRectF(widget.rect()).center();
    // A notch is 120 units of angle delta, negative for downwards: two notches give -240.
    QWheelEvent wheel(at, widget.mapToGlobal(at), QPoint(), QPoint(0, -120 * notches), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&wheel);
    QApplication::sendEvent(&widget, &wheel);
    processQtEvents();
}

std::optional<std::filesystem::path> saveScreenshot(QWidget& widget, const std::string& name) {
    processQtEvents();
    QPixmap pixmap = widget.grab();
    EXPECT_FALSE(pixmap.isNull());
    if (screenshotFolder().empty()) return std::nullopt;
    auto file = std::filesystem::path(screenshotFolder()) / (name + ".png");
    // The name may contain folders: "shell/open" needs <dir>/shell to exist before the save.
    std::filesystem::create_directories(file.parent_path());
    EXPECT_TRUE(pixmap.save(QString::fromStdString(file.string()), "PNG"));
    // On a real display (xvfb-run with QT_QPA_PLATFORM=xcb) the window is
    // also taken from the screen, as the display server shows it.
    if (QGuiApplication::platformName() != "offscreen" && widget.isWindow() && widget.isVisible() &&
        QTest::qWaitForWindowExposed(&widget)) {
        QTest::qWait(200);
        QRect frame = widget.frameGeometry();
        QPixmap screen = widget.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
        auto screenFile = file.parent_path() / (name + "-screen.png");
        EXPECT_TRUE(screen.save(QString::fromStdString(screenFile.string()), "PNG"));
    }
    return file;
}

} // namespace tomelet::testing
