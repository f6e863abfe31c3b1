// The engine's plain reading of a page as the floor of what is stored. On a
// page the vertical engine reads (its columns hold most of the page's
// characters), the horizontal passes only add lines around the columns: the
// running head, the page number, a caption. A line they add is stored when
// the plain reading supports it, and otherwise only when the horizontal
// engine read it surely: what it makes of a scanner's noise or of the heads
// of columns it cut through is read at a fraction of the confidence of any
// line of type.
#pragma once

#include "model/ocr_page.h"

#include <map>
#include <string>
#include <vector>

namespace tomelet {

// The visible characters of the vertical engine's columns, counted.
using PlainReading = std::map<std::string, std::size_t>;
PlainReading plainReadingOf(const std::vector<OCRLine>& columns);

// Whether the vertical lines of the page hold most of its characters: at
// least kColumnCharacterShare of those of all its `lines`.
bool columnsReadThePage(const std::vector<OCRLine>& lines);

// A horizontal line is supported when its mean word confidence is at least
// kSureHorizontalReading, or when at least kPlainReadingAgreement of its
// visible characters are found in the plain reading (each character of the
// reading used once). A vertical line, or one without characters, always is.
bool supportedByPlainReading(const OCRLine& line, const PlainReading& plain);

// A horizontal reading in a box taller than it is wide, of at least
// kColumnShapedCharacters characters, read less surely than
// kSureHorizontalReading: the horizontal engine's reading of a column of
// vertical type (or of leader dots) character by character, never a line of
// horizontal type.
bool readDownAColumn(const OCRLine& line);

// A horizontal line read less surely than kSureHorizontalReading whose box
// lies for kInsideLargerLine inside the box of another horizontal line of
// `lines` kLargerLine times taller: the engine's second reading of part of
// that line's large type (the top half of a title's characters read as a
// line of small type), never a line of its own.
bool readInsideLargerType(const OCRLine& line, const std::vector<OCRLine>& lines);

// Whether the vertical engine's automatic reading of a column piece wins
// against its reading of the page as one vertical block (the plain reading
// in its best mode for vertical type): it scores higher (mean confidence
// times characters) and either was read at least as surely, or holds the
// block reading whole with characters only before or after it (a column the
// block reading cut short). A longer reading that only scores higher, its
// characters put in or changed within the column, read less surely, is the
// automatic layout's misreading ("有肝心" for "肝心", "了上限" for "了眼").
bool winsAgainstBlockReading(const OCRLine& automatic, const OCRLine& block);

// The vertical engine's columns of a page whose body is plainly vertical
// (between `bodyBottom` and `bodyTop`, page fractions from the foot), with
// the groups of its plain block reading that were read too unsurely, too
// short or not shaped enough like a column to be columns of their own
// (`unsure`) put back where no column stands: a group at least
// kUnsureColumnInBody within the body's rows, between the outermost columns
// or within kUnsureColumnReach of their widths beyond them, and overlapping
// no column of `columns`. There the plain reading is the page's only reading
// of that ink (a heading in bold type, a column of one or two characters),
// and leaving it out loses every character of it, where the plain reading
// misreads some.
std::vector<OCRLine> withUnsureColumnsOfTheBody(std::vector<OCRLine> columns, const std::vector<OCRLine>& unsure,
                                                double bodyBottom, double bodyTop);

// The merged lines of a page without the horizontal lines the plain reading
// of its columns does not support, on a page whose body its ink shows set in
// vertical columns (`plainlyVertical`) or whose columns read it (see
// columnsReadThePage); on every page without the lines readDownAColumn or
// readInsideLargerType.
std::vector<OCRLine> heldToPlainReading(std::vector<OCRLine> merged, bool plainlyVertical);

} // namespace tomelet
