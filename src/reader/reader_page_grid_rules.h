// The page grid's arithmetic and texts: how many columns fit, what a
// section's header says, what a cell tells a screen reader, and the
// proportions of a page's picture.
#pragma once

#include "reader/reader_display_mode.h"
#include "reader/reader_page_grid_section.h"

#include <cstdint>
#include <memory>
#include <string>

namespace tomelet {

class ReaderPDFDocument;

// Width of a page picture at the default text size, in points.
inline constexpr double kReaderPageGridItemWidth = 92;
// Side padding of the grid (each side) and the spacing of its columns and rows.
inline constexpr double kReaderPageGridPadding = 14;
inline constexpr double kReaderPageGridSpacing = 14;

// Columns for a grid `width` points wide (at least 1).
std::int64_t readerPageGridColumns(double width, double itemWidth);
// "はじめ" for the pages before the first chapter, else the chapter's title.
std::string readerPageGridSectionTitle(const ReaderPageGridSection& section);
// "12ページ" or "12〜20ページ".
std::string readerPageGridSectionRange(const ReaderPageGridSection& section);

struct ReaderPageGridCellState {
    bool current = false;
    bool bookmarked = false;
    bool highlighted = false;
};
// The page's text, then "今のページ", "ブックマークあり", "ハイライトあり" as they apply.
std::string readerPageGridCellLabel(const std::string& pageText, ReaderPageGridCellState state);
// Empty for the current page, else "このページへ移動します".
std::string readerPageGridCellHint(ReaderPageGridCellState state);
// Height ÷ width of the page's picture as the reader shows it (turned pages
// swap the sides); 1.414 when the page or its size is unknown.
double readerPageThumbnailAspectRatio(const ReaderPDFDocument* document, std::int64_t page, std::int64_t pageCount,
                                      ReaderDisplayMode mode);

} // namespace tomelet
