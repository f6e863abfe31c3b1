// FigureThumbnail: the picture of one figure on its card. The stored image
// through the figure image cache first; when there is none or it can't be
// had, the figure's page rendered 1200 wide and cut along the crop. Shows the
// picture, a busy indicator while a page exists, or a warning symbol.
#pragma once

#include "model/book_figure.h"
#include "platform/core/main_actor.h"
#include "ui/editing/editing_page.h"

#include <QWidget>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

class QLabel;
class QProgressBar;
class QStackedLayout;

namespace tomelet {

class APIClient;
class FigureImageCache;

// Where a thumbnail gets stored images; empty members take the content
// repository's client and cache and the shared main actor.
struct FigureThumbnailServices {
    APIClient* api = nullptr;
    FigureImageCache* cache = nullptr;
    MainActor* actor = nullptr;
};

class FigureThumbnail : public QWidget {
public:
    static constexpr double kRenderWidth = 1200;

    FigureThumbnail(FigureThumbnailServices services = {}, QWidget* parent = nullptr);
    ~FigureThumbnail() override;

    // Shows `figure` from `page`; loads again only when the load key (crop,
    // kept boundary, image digest) changed, cancelling a running load.
    void setFigure(const BookFigure& figure, std::optional<EditingPdfPage> page);

    enum class State { image, loading, unavailable };
    State state() const;
    const QImage& image() const { return image_; }
    // How many times this thumbnail rendered a page (tests: cache hits render none).
    int pageRenders() const { return pageRenders_; }

private:
    void load();
    void show(QImage image, std::uint64_t generation);
    void refresh();

    FigureThumbnailServices services_;
    MainActor& actor_;
    std::optional<EditingPdfPage> page_;
    BookFigure figure_;
    std::string key_;
    bool hasKey_ = false;
    QImage image_;
    int pageRenders_ = 0;
    // A new load bumps it; a load whose number is no longer current is dropped.
    std::shared_ptr<std::atomic<std::uint64_t>> generation_;
    std::shared_ptr<FigureThumbnail*> self_;
    QStackedLayout* stack_ = nullptr;
    QLabel* picture_ = nullptr;
    QProgressBar* busy_ = nullptr;
    QLabel* symbol_ = nullptr;
};

} // namespace tomelet
