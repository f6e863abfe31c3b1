#include "qt_test_application.h"
#include "platform/core/error.h"
#include "test_support.h"
#include "ui/shell/authenticated_remote_image.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QPainter>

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
        while (image.isLoading()) {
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

// A page-sized picture in WebP, as an import stores a book's first page: a
// colour band on top, a grey ramp below, a dark frame, so a scaled copy that
// lost or moved anything shows it.
std::string pagePictureBytes(QImage& drawn) {
    drawn = QImage(1500, 2200, QImage::Format_RGB32);
    QPainter painter(&drawn);
    for (int y = 0; y < drawn.height(); ++y) {
        const int grey = 40 + 180 * y / drawn.height();
        painter.fillRect(0, y, drawn.width(), 1, QColor(grey, grey, grey));
    }
    painter.fillRect(0, 0, drawn.width(), 400, QColor(200, 40, 30));
    painter.fillRect(drawn.width() / 2, 0, drawn.width() / 2, 400, QColor(30, 60, 200));
    painter.setPen(QPen(Qt::black, 40));
    painter.drawRect(drawn.rect().adjusted(20, 20, -20, -20));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    drawn.save(&buffer, "WEBP", 90);
    return bytes.toStdString();
}

// The mean difference per channel of two images of one size, 0 to 255.
double meanDifference(const QImage& a, const QImage& b) {
    const QImage left = a.convertToFormat(QImage::Format_RGB32), right = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int y = 0; y < left.height(); ++y) {
        for (int x = 0; x < left.width(); ++x) {
            const QRgb p = left.pixel(x, y), q = right.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    }
    return sum / (3.0 * left.width() * left.height());
}

// A page-sized image is held no larger than it takes to cover the view (in
// device pixels) and looks as the whole image scaled there; it is decoded
// again when the view grows (never past its own size) or shrinks to half.
TEST(AuthenticatedRemoteImageTest, HoldsTheImageAtTheSizeItIsShown) {
    testing::TemporaryDirectory folder;
    CoverImageCache cache(folder.path());
    ManualMainActor actor;
    QImage drawn;
    const std::string bytes = pagePictureBytes(drawn);
    QImage full;
    ASSERT_TRUE(full.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size())));
    auto fetch = [&](const std::string&, std::stop_token) { return bytes; };
    QLabel* content = nullptr;
    AuthenticatedRemoteImage image(
        "/covers/page", "book-1",
        [&](const QPixmap& pixmap) {
            content = new QLabel;
            content->setPixmap(pixmap);
            // Sized by the view, as a cover fills its card.
            content->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
            return content;
        },
        [] { return new QLabel("placeholder"); }, nullptr, {&actor, &cache, fetch});
    image.resize(150, 200);
    image.show();
    while (image.isLoading()) {
        actor.runUntilIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    testing::processQtEvents();
    ASSERT_TRUE(image.showsImage());
    const double ratio = image.devicePixelRatioF();
    // 150 × 200 is covered by the page's proportions at 150 wide: 220 high.
    const QSize covering(int(std::ceil(150 * ratio)), int(std::ceil(2200 * (150 * ratio) / 1500)));
    EXPECT_EQ(image.shownPixelSize(), covering);
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->pixmap().size(), covering);
    EXPECT_LT(meanDifference(content->pixmap().toImage(),
                             full.scaled(covering, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)),
              2.0);

    struct Case {
        QSize view;
        QSize held;  // at a device pixel ratio of 1
    };
    const Case cases[] = {
        {{300, 400}, {300, 440}},     // grown: sharper
        {{290, 390}, {300, 440}},     // a little smaller: kept
        {{100, 100}, {100, 147}},     // half or less: smaller
        {{2000, 500}, {1500, 2200}},  // past its own size: its own size
    };
    for (const auto& c : cases) {
        image.resize(c.view);
        testing::processQtEvents();
        if (ratio == 1.0) {
            EXPECT_EQ(image.shownPixelSize(), c.held) << c.view.width() << "x" << c.view.height();
        }
        EXPECT_EQ(content->pixmap().size(), image.shownPixelSize());
    }
}

} // namespace
} // namespace tomelet
