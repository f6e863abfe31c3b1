// The page bar's reading-progress line: how far into the book the reader is
// and, once a reading pace is known, the time left in the chapter and in the
// book, in the interface's language.
//
// Pure functions of their arguments; any thread.
#pragma once

#include "model/book_structure_document.h"
#include "reader/reading_dwell.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tomelet {

// The last page of the outermost section holding `page`; none without a
// structure or when no section has begun by then.
std::optional<std::int64_t> readerChapterEndPage(const std::optional<BookStructureDocument>& structure,
                                                  std::int64_t page);

// "42% · 章の残り12分 · 本の残り3時間5分": the percentage, then each time that
// is known.
std::string readingProgressText(const ReaderReadingProgress& progress);

// A minute or more: rounded up to whole minutes, in hours and minutes with
// the zero units left out ("12分", "1時間", "3時間5分"); less: "1分未満".
std::string remainingTimeText(double seconds);

// The integer percentage in the interface's locale ("42%").
std::string readerPercentText(std::int64_t percent);

} // namespace tomelet
