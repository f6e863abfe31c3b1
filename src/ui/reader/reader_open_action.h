// How any view of the main window opens a book in its reader window without
// knowing how reader windows are managed: the root view sets an action on
// itself, and every widget below it finds that action by walking up its
// parents. Where none was set, the action does nothing.
#pragma once

#include "model/reader_page.h"

#include <functional>

class QWidget;

namespace tomelet {

// Runs on the main actor (the GUI thread), as button clicks do.
struct ReaderOpenAction {
    std::function<void(const ReaderRoute&)> action;

    // Opens the route; nothing happens for an empty action.
    void operator()(const ReaderRoute& route) const {
        if (action) action(route);
    }
};

// Makes `action` the one every widget inside `widget` (and `widget` itself)
// uses; an empty action removes it, so the ancestors' applies again.
void setReaderOpenAction(QWidget* widget, ReaderOpenAction action);

// The action set on `widget` or the nearest of its ancestors; an action that
// does nothing when none is set.
ReaderOpenAction readerOpenAction(const QWidget* widget);

} // namespace tomelet
