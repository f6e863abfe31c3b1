// PDF files read through poppler: opening (with clear errors for encrypted,
// broken and missing files), page sizes, boxes, rotation and labels, text with
// character boxes, rendering to a bitmap with a pixel cap, and the outline.
// Thread-safe: a document serialises the calls that touch its pages.
#pragma once

#include "platform/core/error.h"
#include "platform/pdf/bitmap.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tomelet::pdf {

// Why a PDF could not be opened.
class PdfOpenError : public Error {
public:
    enum class Reason { missing = 1, damaged, passwordRequired };
    static constexpr const char* kDomain = "Tomelet.PDF";
    PdfOpenError(Reason reason, std::string detail);
    Reason reason() const noexcept { return reason_; }
    // poppler's own message ("Couldn't read xref table"), when it gave one.
    const std::string& detail() const noexcept { return detail_; }
    std::shared_ptr<const Error> clone() const override;
    [[noreturn]] void rethrow() const override;

private:
    Reason reason_;
    std::string detail_;
};

// A rectangle in points, origin at the top-left of the page.
struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

struct PageInfo {
    Rect mediaBox;
    // The visible part of the page, within the media box: what is rendered
    // and what the text boxes are measured from.
    Rect cropBox;
    int rotation = 0; // 0, 90, 180 or 270 degrees, clockwise
    std::string label; // from the page-label tree, else "1"…"n"
};

// One word of the text layer: a run without spaces; Japanese text without
// spaces is one word per line.
struct TextWord {
    std::string text;
    Rect box;
    // One box per Unicode scalar of `text`.
    std::vector<Rect> characterBoxes;
    bool spaceAfter = false;
    bool vertical = false;
    // Set in the glyphless font of an invisible layer of recognised text
    // (the one this system lays over a page for search, or Tesseract's own).
    bool recognizedLayer = false;
};

// A link annotation of a page: its area in the page's default user space
// (points, y upward, untouched by the page's rotation) and where it leads.
struct PageLink {
    double left = 0, bottom = 0, right = 0, top = 0;
    // "URI", "GoTo", "Named", "JavaScript", … ; empty for a bare /Dest.
    std::string action;
    // A URI action's address, as the file gives it.
    std::optional<std::string> uri;
    // A destination in this document (a GoTo action, a /Dest, a named
    // destination or a page-turning named action), resolved to a page and,
    // where the destination gives them, a point in its user space.
    struct Destination {
        int pageIndex = -1;
        std::optional<double> left;
        std::optional<double> top;
    };
    std::optional<Destination> destination;
};

// The deepest level of the outline read: books' outlines go four or five
// levels down; one deeper than this is a file made to exhaust its reader.
inline constexpr int kMaximumOutlineDepth = 32;

struct OutlineItem {
    std::string title;
    bool open = false;
    std::vector<OutlineItem> children;
    // The page the entry leads to (from 0), -1 when it leads to none of this
    // file's pages (no destination, a remote one, or one that can't be read).
    int pageIndex = -1;
};

// The document information dictionary's entries a reader would call the
// book's own: each absent when the file doesn't set it or sets it empty.
struct DocumentInformation {
    std::optional<std::string> title;
    std::optional<std::string> author;
};

// The pixels all images of one page may declare together. Drawing costs
// about 4 ns per declared pixel whatever the image's data holds (measured:
// 32000² pixels 4 s, 64000² 16 s), and poppler can't be stopped midway: a
// page above this (a 600 dpi A2 scan stays below) is refused, within 2 s.
inline constexpr std::int64_t kMaximumDeclaredImagePixels = 400'000'000;

class Document {
public:
    // Opens a file; with a password it is tried as user, then owner password.
    // Throws PdfOpenError.
    static std::shared_ptr<Document> open(const std::filesystem::path& path,
                                          const std::optional<std::string>& password = std::nullopt);
    static std::shared_ptr<Document> openBytes(std::string bytes,
                                               const std::optional<std::string>& password = std::nullopt);
    ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    int pageCount() const;
    bool isEncrypted() const;
    // Page `index` (from 0); nothing when it doesn't exist.
    std::optional<PageInfo> pageInfo(int index) const;
    std::vector<TextWord> pageText(int index) const;
    // Renders page `index` at `scale` pixels per point, exactly
    // floor(width × scale) × floor(height × scale) of the crop box (turned by
    // the page's rotation). Nothing when the page is missing, its size is not a
    // positive finite number, the bitmap would exceed `maximumPixels`, or the
    // renderer fails.
    // Nothing as well for a page whose images declare more than
    // kMaximumDeclaredImagePixels (the same for every render below).
    std::optional<Bitmap> renderPage(int index, double scale, BitmapFormat format,
                                     std::int64_t maximumPixels) const;
    // Whether a node of the page tree lists an ancestor among its kids, or
    // one node is listed by several: a tree no later step can walk.
    bool pageTreeHasLoop() const;
    // The pixels the images of page `index` declare together (nothing when
    // qpdf can't read the file), for the message of a refused page.
    std::optional<double> declaredImagePixels(int index) const;
    // Renders the pixels (x, y, width, height) of the page as renderPage
    // would draw it at `scale`, the region cut to the page: a tile of a
    // large drawing, capped by `maximumPixels` per tile. Nothing when the
    // cut region is empty or the page can't be drawn.
    std::optional<Bitmap> renderRegion(int index, double scale, int x, int y, int width, int height,
                                       BitmapFormat format, std::int64_t maximumPixels) const;
    // Renders one box of page `index` as displayed (turned by the page's
    // rotation) into an RGBA bitmap `width` pixels wide (rounded) and
    // floor(width × height ÷ width of the box) high. For the media box the
    // crop box's content lands at its offset and the rest is white paper.
    // Nothing when the page is missing, the box is empty, the bitmap would
    // exceed `maximumPixels`, or the renderer fails. Identical pixels for
    // identical arguments.
    enum class PageBox { media, crop };
    std::optional<Bitmap> renderBox(int index, PageBox box, double width, std::int64_t maximumPixels) const;
    std::optional<Bitmap> renderMediaBox(int index, double width, std::int64_t maximumPixels) const {
        return renderBox(index, PageBox::media, width, maximumPixels);
    }
    // The bookmarks, each with the page it leads to, read through qpdf (the
    // pages left at -1 when qpdf can't read the file). An outline deeper
    // than kMaximumOutlineDepth is cut there (outlineWasCut then says so).
    std::vector<OutlineItem> outline() const;
    bool outlineWasCut() const;
    DocumentInformation information() const;
    // The link annotations of page `index`, read through qpdf the first
    // time a page asks (none for a missing page or one qpdf can't read).
    std::vector<PageLink> pageLinks(int index) const;

    struct Impl;

private:
    explicit Document(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    mutable std::mutex mutex_;
};

} // namespace tomelet::pdf
