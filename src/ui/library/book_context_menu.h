// The menu of a secondary click on a book: reading status, collections, the
// copy on this computer, the book's series and deletion. Built from the
// store as it is when the menu opens; each item acts on the book as it was
// then. Items that need a name or a confirmation only set window state.
#pragma once

#include "library/library_window_model.h"

#include <QMenu>

#include <functional>

namespace tomelet {

class SeriesActions;

// The series part of the menu: a submenu of the library's other series and
// "新しいシリーズを作成…", then "シリーズから外す" for a book in a series.
void addSeriesAssignMenu(QMenu* menu, const Book& book, LibraryStore& store, SeriesActions& actions,
                         std::function<void(const Book&)> createNewSeries);

// Fills `menu` (emptied first) for `book`.
void fillBookContextMenu(QMenu* menu, const Book& book, LibraryWindowModel& model, SeriesActions& actions);

} // namespace tomelet
