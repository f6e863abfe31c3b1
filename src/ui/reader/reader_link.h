// A plain button that opens a fixed route with the open action of the
// hierarchy it is placed in. It adds no style of its own: the caller chooses
// the look, the frame and the accessibility identifier.
#pragma once

#include "model/reader_page.h"

#include <QPushButton>

namespace tomelet {

class ReaderLink : public QPushButton {
public:
    explicit ReaderLink(ReaderRoute route, const QString& text = {}, QWidget* parent = nullptr);

    const ReaderRoute& route() const { return route_; }
    void setRoute(ReaderRoute route) { route_ = std::move(route); }

private:
    ReaderRoute route_;
};

} // namespace tomelet
