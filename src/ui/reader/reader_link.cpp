#include "ui/reader/reader_link.h"

#include "ui/reader/reader_open_action.h"

namespace tomelet {

ReaderLink::ReaderLink(ReaderRoute route, const QString& text, QWidget* parent)
    : QPushButton(text, parent), route_(std::move(route)) {
    // The action is looked up at the click, so a link moved into another
    // hierarchy uses that hierarchy's action.
    connect(this, &QPushButton::clicked, this, [this] { readerOpenAction(this)(route_); });
}

} // namespace tomelet
