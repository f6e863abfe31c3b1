#include "qt_test_application.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPixmap>

#include <cstdlib>
#include <memory>

namespace tomelet::testing {

namespace {

class QtEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "ui_tests";
        static char* argv[] = {name, nullptr};
        application_ = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override { application_.reset(); }

private:
    std::unique_ptr<QApplication> application_;
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

} // namespace

void processQtEvents() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

std::optional<std::filesystem::path> saveScreenshot(QWidget& widget, const std::string& name) {
    processQtEvents();
    QPixmap pixmap = widget.grab();
    EXPECT_FALSE(pixmap.isNull());
    const char* folder = std::getenv("TOMELET_SCREENSHOT_DIR");
    if (!folder || !*folder) return std::nullopt;
    auto file = std::filesystem::path(folder) / (name + ".png");
    std::filesystem::create_directories(file.parent_path());
    EXPECT_TRUE(pixmap.save(QString::fromStdString(file.string()), "PNG"));
    return file;
}

} // namespace tomelet::testing
