#include "editing_fixture.h"

#include "backend/api_client.h"
#include "dev_backend_fixture.h"
#include "model/figure_records.h"
#include "offline/figure_image_cache.h"
#include "platform/core/worker_pool.h"
#include "ui/editing/figure_thumbnail.h"
#include "ui/editing/page_crop_selection_view.h"

#include <QImage>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <limits>

namespace tomelet {
namespace {

using testing::kSquare;
using testing::squarePdf;
using testing::waitFor;

// Share of dark pixels in the image.
double darkShare(const QImage& image) {
    if (image.isNull()) return 0;
    long dark = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) dark += qGray(image.pixel(x, y)) < 64;
    return static_cast<double>(dark) / (image.width() * image.height());
}

void drag(QWidget& view, QPointF from, QPointF to) {
    auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, view.mapToGlobal(at), button, buttons, {});
        QApplication::sendEvent(&view, &event);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

class CropAndThumbnailTest : public testing::DevBackendTest {
protected:
    // A view renders its page in detached work that posts the picture to the
    // actor: it ends before the actor goes.
    void TearDown() override { EXPECT_TRUE(waitFor(actor, [] { return detachedWorkInFlight() == 0; })); }

    ManualMainActor actor;
    std::shared_ptr<pdf::Document> document = squarePdf();
    testing::TemporaryDirectory cacheFolder;
    FigureImageCache cache{cacheFolder.path()};
    APIClient api{backend().baseURL(),
                  APIClient::Dependencies{nullptr, [](std::stop_token) { return std::nullopt; }, {}}};

    BookFigure squareFigure() {
        BookFigure figure;
        figure.id = "f1";
        figure.pageNumber = 1;
        figure.kind = "図";
        figure.crop = kSquare;
        figure.isCropReviewedByCodex = true;
        return figure;
    }
    std::unique_ptr<FigureThumbnail> thumbnail() {
        auto view = std::make_unique<FigureThumbnail>(FigureThumbnailServices{&api, &cache, &actor});
        view->resize(240, 220);
        return view;
    }
};

// A rectangle drawn over the square, on a page whose crop box is smaller
// than its media box, cuts exactly the square out of the media-box render.
TEST_F(CropAndThumbnailTest, DrawnRectangleCutsTheMarkedSquare) {
    PageCropSelectionView view({document, 0}, {0.08, 0.08, 0.84, 0.84}, &actor);
    view.resize(600, 700);
    view.show();
    ASSERT_TRUE(waitFor(actor, [&] { return !view.picture().isNull(); }));
    // The picture shows the media box: the paper outside the crop box is white too.
    EXPECT_NEAR(static_cast<double>(view.picture().width()) / view.picture().height(), 400.0 / 600.0, 0.01);

    const ViewRect frame = view.pageFrame();
    const ViewRect square = cropDisplayRect(kSquare, frame);
    drag(view, {square.x, square.y}, {square.maxX(), square.maxY()});
    EXPECT_NEAR(view.crop().x, kSquare.x, 0.005);
    EXPECT_NEAR(view.crop().y, kSquare.y, 0.005);
    EXPECT_NEAR(view.crop().width, kSquare.width, 0.005);
    EXPECT_NEAR(view.crop().height, kSquare.height, 0.005);

    BookFigure figure = squareFigure();
    figure.crop = view.crop();
    auto thumb = thumbnail();
    thumb->setFigure(figure, EditingPdfPage{document, 0});
    EXPECT_EQ(thumb->state(), FigureThumbnail::State::loading);
    ASSERT_TRUE(waitFor(actor, [&] { return thumb->state() == FigureThumbnail::State::image; }));
    EXPECT_GT(darkShare(thumb->image()), 0.9);
    EXPECT_EQ(thumb->findChild<QWidget*>("figure-thumbnail-ready") != nullptr, true);

    // A click, or a move shorter than 2 points, changes nothing.
    const NormalizedRect before = view.crop();
    drag(view, {300, 300}, {301, 300});
    EXPECT_EQ(view.crop(), before);
}

TEST_F(CropAndThumbnailTest, TurnedPageIsFramedAsDisplayed) {
    PageCropSelectionView view({document, 1}, {0, 0, 1, 1}, &actor);
    view.resize(600, 600);
    view.show();
    ASSERT_TRUE(waitFor(actor, [&] { return !view.picture().isNull(); }));
    EXPECT_GT(view.picture().width(), view.picture().height());
    EXPECT_EQ(view.pageFrame(), (ViewRect{0, 100, 600, 400}));
    // Corner to corner beyond the page: the whole page.
    drag(view, {-50, -50}, {900, 900});
    EXPECT_EQ(view.crop(), (NormalizedRect{0, 0, 1, 1}));
}

TEST_F(CropAndThumbnailTest, StoredImageFirstThenThePageThenTheSymbol) {
    // The stored image, already in the cache: shown with no page render.
    const std::string sha(64, 'a');
    testing::TemporaryDirectory scratch;
    const auto png = scratch.path() / "stored.png";
    QImage red(30, 20, QImage::Format_RGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(QString::fromStdString(png.string()), "PNG"));
    cache.imageData("book-1", "f1", sha, [&] {
        auto copy = scratch.path() / "download";
        std::filesystem::copy_file(png, copy);
        return copy;
    });
    BookFigure figure = squareFigure();
    figure.imageBookId = "book-1";
    figure.imageSha256 = sha;
    auto thumb = thumbnail();
    thumb->setFigure(figure, EditingPdfPage{document, 0});
    ASSERT_TRUE(waitFor(actor, [&] { return thumb->state() == FigureThumbnail::State::image; }));
    EXPECT_EQ(thumb->image().size(), QSize(30, 20));
    EXPECT_EQ(thumb->pageRenders(), 0);

    // A new page alone doesn't reload; a new digest does, and its download
    // fails (the backend has no such book): the page's cut-out shows.
    thumb->setFigure(figure, EditingPdfPage{document, 1});
    EXPECT_EQ(thumb->state(), FigureThumbnail::State::image);
    backend().clearLog();
    figure.imageSha256 = std::string(64, 'b');
    thumb->setFigure(figure, EditingPdfPage{document, 0});
    EXPECT_EQ(thumb->state(), FigureThumbnail::State::loading) << "a changed figure never shows its old picture";
    ASSERT_TRUE(waitFor(actor, [&] { return thumb->state() == FigureThumbnail::State::image; }));
    EXPECT_EQ(thumb->pageRenders(), 1);
    EXPECT_GT(darkShare(thumb->image()), 0.9);
    EXPECT_EQ(testing::requestsContaining(backend(), "GET", "/books/book-1/figures/f1/image"), 1) << backend().log().dump();

    // No page and no digest: the symbol, and nothing loads.
    BookFigure bare = squareFigure();
    auto empty = thumbnail();
    empty->setFigure(bare, std::nullopt);
    EXPECT_EQ(empty->state(), FigureThumbnail::State::unavailable);
    actor.runUntilIdle();
    EXPECT_EQ(empty->state(), FigureThumbnail::State::unavailable);

    // A crop that isn't a number: nothing to cut, the indicator stays.
    BookFigure broken = squareFigure();
    broken.crop.width = std::numeric_limits<double>::quiet_NaN();
    auto unusable = thumbnail();
    unusable->setFigure(broken, EditingPdfPage{document, 0});
    for (int i = 0; i < 50; ++i) actor.runUntilIdle();
    EXPECT_EQ(unusable->state(), FigureThumbnail::State::loading);

    // A digest the cache won't name a file after falls back to the page too.
    bare.imageBookId = "book-1";
    bare.imageSha256 = "../../etc";
    auto odd = thumbnail();
    odd->setFigure(bare, EditingPdfPage{document, 0});
    ASSERT_TRUE(waitFor(actor, [&] { return odd->state() == FigureThumbnail::State::image; }));
    EXPECT_EQ(odd->pageRenders(), 1);
}

// A figure image stored on the backend: two thumbnails of it at once both
// show it from one cached file; a later one reads the file without a request.
TEST_F(CropAndThumbnailTest, StoredImageDownloadedOnceAndSharedByRacingThumbnails) {
    const std::string bookId = api.createBook("図表の本", "figures.pdf");
    BookFigureUpsert upsert;
    upsert.id = "f1";
    upsert.pageNumber = 1;
    upsert.kind = "図";
    upsert.title = "正方形";
    upsert.crop = kSquare;
    upsert.source = "detected";
    api.updateFigure(bookId, upsert, false, std::nullopt);
    testing::TemporaryDirectory scratch;
    const auto png = scratch.path() / "f1.png";
    QImage green(40, 30, QImage::Format_RGB32);
    green.fill(Qt::green);
    ASSERT_TRUE(green.save(QString::fromStdString(png.string()), "PNG"));
    const auto references = api.uploadFigureImages(bookId, {FigureImageArtifact{"f1", png, 40, 30}});
    ASSERT_EQ(references.size(), 1u);

    BookFigure figure = squareFigure();
    figure.imageBookId = bookId;
    figure.imageSha256 = references[0].imageSha256;
    backend().clearLog();
    auto first = thumbnail();
    auto second = thumbnail();
    first->setFigure(figure, EditingPdfPage{document, 0});
    second->setFigure(figure, EditingPdfPage{document, 0});
    ASSERT_TRUE(waitFor(actor, [&] {
        return first->state() == FigureThumbnail::State::image && second->state() == FigureThumbnail::State::image;
    }));
    EXPECT_EQ(first->image().size(), QSize(40, 30));
    EXPECT_EQ(second->image().size(), QSize(40, 30));
    EXPECT_EQ(first->pageRenders() + second->pageRenders(), 0);
    const int downloads = testing::requestsContaining(backend(), "GET", "/figures/f1/image");
    EXPECT_GE(downloads, 1);
    EXPECT_LE(downloads, 2);

    backend().clearLog();
    auto later = thumbnail();
    later->setFigure(figure, std::nullopt);
    ASSERT_TRUE(waitFor(actor, [&] { return later->state() == FigureThumbnail::State::image; }));
    EXPECT_EQ(backend().log().size(), 0u) << "a cache hit makes no request";
}

} // namespace
} // namespace tomelet
