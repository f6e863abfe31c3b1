#include "ui/qt/window_geometry.h"

#include "platform/core/settings.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace tomelet {

namespace {

// Saves a window's geometry a moment after it last moved or changed size (a
// drag moves it hundreds of times), and at once when it is hidden or closed.
class GeometryKeeper final : public QObject {
public:
    GeometryKeeper(QWidget& window, std::string key, std::shared_ptr<Settings> settings)
        : QObject(&window), window_(window), key_(std::move(key)), settings_(std::move(settings)) {
        timer_.setSingleShot(true);
        timer_.setInterval(500);
        connect(&timer_, &QTimer::timeout, this, [this] { save(); });
        window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
            if (window_.isVisible()) timer_.start();
            break;
        case QEvent::Hide:
        case QEvent::Close:
            if (window_.isVisible() || timer_.isActive()) save();
            break;
        default: break;
        }
        return false;
    }

private:
    void save() {
        timer_.stop();
        const std::string saved = window_.saveGeometry().toBase64().toStdString();
        if (settings_->string(key_) != saved) settings_->set(key_, saved);
    }

    QWidget& window_;
    std::string key_;
    std::shared_ptr<Settings> settings_;
    QTimer timer_;
};

} // namespace

std::string readerWindowGeometryKey(const std::string& bookId) { return "windowGeometry.reader." + bookId; }

void keepWindowGeometry(QWidget& window, const std::string& key, QSize fallback, std::shared_ptr<Settings> settings) {
    if (!settings) settings = Settings::shared();
    bool restored = false;
    if (auto saved = settings->string(key)) {
        // A geometry saved on a screen that is gone is put back on this one by Qt.
        restored = window.restoreGeometry(QByteArray::fromBase64(QByteArray::fromStdString(*saved)));
    }
    if (!restored) window.resize(fallback);
    new GeometryKeeper(window, key, std::move(settings));
}

} // namespace tomelet
