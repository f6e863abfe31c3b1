// What assistive technologies read for the shelf's books and series: each
// card or row is one element whose name joins its visible texts with "、".
#pragma once

#include "library/book_reading_summary.h"
#include "library/library_series.h"
#include "library/shelf_presentation.h"
#include "model/book.h"

#include <string>

namespace tomelet {

// The authors joined with "、"; "著者不明" without any.
std::string bookAuthorsText(const Book& book);

// "未読", "<percent>%まで読んだ" or "読了".
std::string readingStateAccessibilityText(const BookReadingSummary& summary);

// Card and list row: title、authors、reading state、device state, e.g.
// "T、A、42%まで読んだ、この端末に保存済み".
std::string bookAccessibleName(const Book& book, const BookReadingSummary& summary, BookDeviceState deviceState);

// "続きを読む: " title、reading state.
std::string continueReadingAccessibleName(const Book& book, const BookReadingSummary& summary);

// "シリーズ " title "、全" count "冊", for the series row and stack card.
std::string seriesAccessibleName(const LibrarySeriesGroup& group);

// "シリーズ · 全" count "冊", the caption under a series.
std::string seriesCountText(const LibrarySeriesGroup& group);

// A book is dimmed while the shelf shows its offline copy and the book's
// own copy is not on this computer.
bool isDimmedOnShelf(bool isOffline, BookDeviceState deviceState);

} // namespace tomelet
