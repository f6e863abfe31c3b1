#include "ui/app/content_unavailable_view.h"

#include <QEvent>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include <functional>

namespace tomelet {

ContentUnavailableView::ContentUnavailableView(const QIcon& icon, const QString& title, const QString& description,
                                               QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->addStretch(1);
    auto* image = new QLabel(this);
    image->setPixmap(icon.pixmap(48, 48));
    image->setAlignment(Qt::AlignCenter);
    layout->addWidget(image);
    title_ = new QLabel(title, this);
    title_->setAlignment(Qt::AlignCenter);
    QFont font = title_->font();
    // Scales from the label's own font so the title follows the user's font size: 10 pt becomes 14
    // pt.
    font.setPointSizeF(font.pointSizeF() * 1.4);
    font.setBold(true);
    title_->setFont(font);
    title_->setWordWrap(true);
    layout->addWidget(title_);
    description_ = new QLabel(description, this);
    description_->setAlignment(Qt::AlignCenter);
    description_->setWordWrap(true);
    // A palette role instead of a fixed colour, so the dimmer text follows light and dark
    // palettes.
    description_->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(description_);
    layout->addStretch(1);
    setAccessibleName(title);
}

QString ContentUnavailableView::title() const { return title_->text(); }
QString ContentUnavailableView::description() const { return description_->text(); }

QWidget* makeProgressView(const QString& label, QWidget* parent) {
    auto* view = new QWidget(parent);
    auto* layout = new QVBoxLayout(view);
    layout->addStretch(1);
    auto* bar = new QProgressBar(view);
    // An equal minimum and maximum of 0 puts the bar in its busy state, with no percentage to
    // show.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setMaximumWidth(200);
    layout->addWidget(bar, 0, Qt::AlignHCenter);
    auto* text = new QLabel(label, view);
    text->setObjectName(QStringLiteral("progress-label"));
    text->setAlignment(Qt::AlignCenter);
    layout->addWidget(text);
    layout->addStretch(1);
    view->setAccessibleName(label);
    return view;
}

namespace {

class FirstShowFilter final : public QObject {
public:
    FirstShowFilter(QObject* parent, std::function<void()> action) : QObject(parent), action_(std::move(action)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && action_) {
            // Emptied before the action runs, so a further Show event, even one the action causes,
            // finds nothing to call. The local copy also keeps the callable alive independently of
            // this filter.
            auto action = std::exchange(action_, {});
            watched->removeEventFilter(this);
            // Deferred because the filter is still inside its own eventFilter call.
            deleteLater();
            action();
        }
        // Lets the event go on to the widget, which handles Show only after the action has run.
        return false;
    }

private:
    std::function<void()> action_;
};

} // namespace

void onFirstShow(QWidget* widget, std::function<void()> action) {
    // The widget is the filter's parent, so a widget that is never shown takes the filter and its
    // unused action with it.
    widget->installEventFilter(new FirstShowFilter(widget, std::move(action)));
}

} // namespace tomelet
