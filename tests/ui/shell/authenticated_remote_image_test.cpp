#include "qt_test_application.h"
#include "platform/core/error.h"
#include "test_support.h"
#include "ui/shell/authenticated_remote_image.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QLabel>

#include <atomic>
#include <chrono>
#include <thread>

namespace tomelet {
namespace {

std::string pngBytes() {
    QImage image(12, 16, QImage::Format_RGB32);
    image.fill(QColor(208, 103, 42));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

TEST(AuthenticatedRemoteImageTest, PlaceholderUntilTheImageArrivesAndAfterAFailure) {
    testing::TemporaryDirectory folder;
    CoverImageCache cache(folder.path());
    ManualMainActor actor;
    std::atomic<int> fetches = 0;
    auto fetch = [&](const std::string& path, std::stop_token) -> std::string {
        ++fetches;
        if (path == "/covers/ok") return pngBytes();
        throw URLError(URLErrorCode::notConnectedToInternet);
    };
    QLabel* content = nullptr;
    AuthenticatedRemoteImage image(
        "/covers/ok", "series-1",
        [&](const QPixmap& pixmap) {
            content = new QLabel;
            content->setPixmap(pixmap);
            return content;
        },
        [] { return new QLabel("placeholder"); }, nullptr, {&actor, &cache, fetch});
    auto settle = [&] {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (image.isLoading() && std::chrono::steady_clock::now() < deadline) {
            actor.runUntilIdle();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        testing::processQtEvents();
    };

    EXPECT_FALSE(image.showsImage());
    EXPECT_EQ(fetches, 0);  // nothing loads before it is on screen
    image.show();
    settle();
    ASSERT_TRUE(image.showsImage());
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->pixmap().size(), QSize(12, 16));

    image.setSource("/covers/missing", "series-2");
    EXPECT_FALSE(image.showsImage());  // cleared at once
    settle();
    EXPECT_FALSE(image.showsImage());
    EXPECT_EQ(fetches, 2);
}

} // namespace
} // namespace tomelet
