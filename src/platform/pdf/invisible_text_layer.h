// Invisible text over the pages of an existing PDF, through qpdf: each page
// keeps its own content unchanged (wrapped in q…Q) and gets a layer of text
// in render mode 3 (neither filled nor stroked) set in a glyphless font whose
// character codes are the text's UTF-16 code units, so viewers can find and
// select the text while the page looks exactly as before.
//
// Not thread-safe: one document is used by one thread at a time.
#pragma once

#include "platform/core/error.h"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tomelet::pdf {

// A rectangle in points, origin at the bottom-left, y growing upwards.
struct TextLayerBox {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// One run of invisible text: a single line set from the start of its
// baseline (x, baseline), in the coordinates of the page as it is shown
// (after its rotation, origin at the bottom-left corner of the shown page).
// An upright run goes rightwards; a vertical one goes down the page, its
// glyphs turned a quarter clockwise (their tops to the right), so text
// tools read a column as one line running downwards.
struct InvisibleTextRun {
    std::string text;  // UTF-8
    double x = 0;
    double baseline = 0;
    double fontSize = 0;
    double horizontalScale = 1;  // 1 sets the text at its natural length along the run
    bool vertical = false;

    friend bool operator==(const InvisibleTextRun&, const InvisibleTextRun&) = default;
};

// Where the runs of one page are collected, with the metrics of the font they
// are set in: every UTF-16 code unit is one em wide, the ascent is 0.88 em
// and the descent 0.12 em.
class InvisibleTextContext {
public:
    static constexpr double kAscent = 0.88;
    static constexpr double kDescent = 0.12;

    // The width in points of `text` set as one line at `fontSize`.
    static double textWidth(std::string_view text, double fontSize);

    void draw(InvisibleTextRun run) { runs_.push_back(std::move(run)); }
    const std::vector<InvisibleTextRun>& runs() const { return runs_; }

private:
    std::vector<InvisibleTextRun> runs_;
};

// A PDF opened from bytes, its pages gaining invisible text layers.
class InvisibleTextDocument {
public:
    // The glyphless font Tesseract installs for its own text-only PDFs.
    static constexpr const char* kDefaultFontFile = "/usr/share/tesseract-ocr/5/tessdata/pdf.ttf";

    // Throws PdfOpenError (damaged) for bytes that aren't a readable PDF,
    // FileError when the font file can't be read.
    explicit InvisibleTextDocument(std::string bytes,
                                   const std::filesystem::path& fontFile = kDefaultFontFile);
    ~InvisibleTextDocument();
    InvisibleTextDocument(const InvisibleTextDocument&) = delete;
    InvisibleTextDocument& operator=(const InvisibleTextDocument&) = delete;

    int pageCount() const;
    // The page as it is shown: origin (0, 0), its media box's width and height,
    // swapped for a page turned by 90 or 270 degrees.
    TextLayerBox shownPageBox(int pageIndex) const;
    // Appends the runs to the page (0-based) as one invisible layer; nothing
    // for no runs. Throws PdfOpenError when the page can't be changed.
    void addLayer(int pageIndex, const std::vector<InvisibleTextRun>& runs);
    // The whole document, streams compressed. Throws PdfOpenError.
    std::string write();

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace tomelet::pdf
