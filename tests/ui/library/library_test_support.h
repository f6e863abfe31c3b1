// What the library widget tests share: a fixed light or dark appearance at
// a chosen text size, books made in one line, a cover loader whose images
// come from the test, and waiting for loads on the manual main actor.
#pragma once

#include "library/library_series.h"
#include "model/book.h"
#include "offline/cover_image_cache.h"
#include "platform/core/error.h"
#include "platform/core/main_actor.h"
#include "qt_test_application.h"
#include "test_support.h"
#include "ui/library/book_cover_view.h"
#include "ui/library/library_palette.h"
#include "ui/qt/appearance.h"

#include <QBuffer>
#include <QImage>

#include <chrono>
#include <memory>
#include <thread>

namespace tomelet::testing {

class FixedAppearanceSource final : public AppearanceSource {
public:
    explicit FixedAppearanceSource(AppearanceValues values) : values_(values) {}
    AppearanceValues read() override { return values_; }
    void set(AppearanceValues values) {
        values_ = values;
        changed.emit();
    }

private:
    AppearanceValues values_;
};

// Installs a fixed appearance for the library widgets while it lives.
class LibraryAppearanceScope {
public:
    explicit LibraryAppearanceScope(bool dark = false, double textScale = 1)
        : source_(std::make_shared<FixedAppearanceSource>(AppearanceValues{dark, false, textScale})),
          appearance_(source_) {
        setLibraryAppearance(&appearance_);
    }
    ~LibraryAppearanceScope() { setLibraryAppearance(nullptr); }
    // As the desktop changing its appearance.
    void set(AppearanceValues values) { source_->set(values); }

private:
    std::shared_ptr<FixedAppearanceSource> source_;
    Appearance appearance_;
};

inline Book shelfBook(std::string id, std::string title = {}, std::vector<std::string> authors = {"A"}) {
    Book b;
    b.id = std::move(id);
    b.title = title.empty() ? "本 " + b.id : std::move(title);
    b.authors = std::move(authors);
    b.status = "ready";
    b.pageCount = 120;
    b.createdAt = "2026-01-01T00:00:00Z";
    b.updatedAt = "2026-01-02T00:00:00Z";
    return b;
}

inline std::string pngBytes(QColor colour = QColor(20, 120, 200)) {
    QImage image(30, 40, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// Cover images for the widgets: "/covers/ok…" paths give a blue PNG, every
// other path fails as an unreachable server would.
class TestCoverLoading {
public:
    explicit TestCoverLoading(MainActor& actor) : cache_(folder_.path()) {
        setLibraryCoverLoading({&actor, &cache_, [](const std::string& path, std::stop_token) -> std::string {
                                    if (path.rfind("/covers/ok", 0) == 0) return pngBytes();
                                    throw URLError(URLErrorCode::cannotConnectToHost);
                                }});
    }
    ~TestCoverLoading() { setLibraryCoverLoading({nullptr, nullptr, {}}); }

private:
    TemporaryDirectory folder_;
    CoverImageCache cache_;
};

// Runs the actor and Qt's events until `done` holds, however long a busy
// machine takes: the test's own time limit is what ends a wait that never
// would.
template <class P>
bool settle(ManualMainActor& actor, P done) {
    for (;;) {
        actor.runUntilIdle();
        processQtEvents();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

} // namespace tomelet::testing
