/*
 * Opens a PDF through poppler, from a path or from bytes in memory, and answers queries about its
 * pages, text, pictures, outline and title. Both ways of opening meet in load, which hands back an
 * Impl holding an unlocked document or throws PdfOpenError with a localized reason and poppler's
 * own messages as detail. The queries then share that one poppler document and hold mutex_ while
 * they use it, rendering included. Drawing goes from size checks through poppler's renderer to a
 * tightly packed bitmap. The outline joins two sources: titles from poppler, page numbers from
 * qpdf.
 */
#include "platform/pdf/pdf_document.h"
#include "platform/pdf/pdf_document_impl.h"
#include "platform/pdf/page_text_layers.h"

#include "platform/core/localization.h"
#include "platform/core/text.h"
#include "platform/core/unified_characters.h"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>
#include <poppler/cpp/poppler-toc.h>

#include <cmath>
#include <cstring>
#include <string_view>

namespace tomelet::pdf {
namespace {

// poppler reports why a load failed only through its global message hook; the
// messages of the current thread's last load are kept here.
thread_local std::string lastPopplerMessage;

// One load can report several messages, so they are appended; load clears the string first. The
// string is thread_local, so loads running on different threads do not mix their messages.
void collectMessage(const std::string& message, void*) {
    if (!lastPopplerMessage.empty()) lastPopplerMessage += "; ";
    lastPopplerMessage += message;
}

// poppler has one hook for the whole process, so it is set once, whichever thread loads first.
void installMessageHook() {
    static std::once_flag once;
    std::call_once(once, [] { poppler::set_debug_error_function(collectMessage, nullptr); });
}

std::string describe(PdfOpenError::Reason reason) {
    switch (reason) {
    case PdfOpenError::Reason::missing:
        return localized("PDFファイルが見つかりません。");
    case PdfOpenError::Reason::damaged:
        return localized("PDFファイルを読み込めませんでした。ファイルが壊れているか、PDFではない可能性があります。");
    case PdfOpenError::Reason::passwordRequired:
        return localized("このPDFはパスワードで保護されているため開けません。");
    }
    return {};
}

// to_utf8 gives a byte array without a terminating zero, so the string is built from its range and
// not from a C pointer.
std::string utf8(const poppler::ustring& s) {
    auto bytes = s.to_utf8();
    return std::string(bytes.begin(), bytes.end());
}

Rect rectFrom(const poppler::rectf& r) { return Rect{r.x(), r.y(), r.width(), r.height()}; }

// Clockwise degrees, always a multiple of 90; renderedSize relies on that when it tests the
// remainder by 180.
int rotationOf(const poppler::page& page) {
    switch (page.orientation()) {
    case poppler::page::landscape:
        return 90;
    case poppler::page::upside_down:
        return 180;
    case poppler::page::seascape:
        return 270;
    default:
        return 0;
    }
}

// Recurses once per outline level, so the depth of the tree is the depth of the stack; outline()
// asks outlineCutAtDepth before it comes here. The page of each entry is not set here but later,
// by assignPages.
OutlineItem outlineItem(const poppler::toc_item& item) {
    OutlineItem out{utf8(item.title()), item.is_open(), {}};
    for (const auto* child : item.children()) {
        if (child) out.children.push_back(outlineItem(*child));
    }
    return out;
}

} // namespace

// The reason serves twice, as the numeric error code and as the choice of localized message. The
// detail is kept apart from that message and is not localized.
PdfOpenError::PdfOpenError(Reason reason, std::string detail)
    : Error("PdfOpenError", kDomain, static_cast<std::int64_t>(reason), describe(reason)), reason_(reason),
      detail_(std::move(detail)) {}

std::shared_ptr<const Error> PdfOpenError::clone() const { return std::make_shared<PdfOpenError>(*this); }
// Throws with the static type PdfOpenError, so an error held as a plain Error can still be caught
// by its own type.
void PdfOpenError::rethrow() const { throw *this; }


namespace {

// Opens with the password as user password first, then as owner password, and
// refuses a document that stays locked: page access on a locked document
// crashes poppler. `bytes` is empty when `path` is read from disk.
std::unique_ptr<Document::Impl> load(std::string bytes, const std::filesystem::path& path,
                                     const std::optional<std::string>& password) {
    installMessageHook();
    drawFirstPageAlone();
    auto impl = std::make_unique<Document::Impl>();
    // The bytes move into the Impl before poppler sees them: poppler reads the buffer in place, so
    // it has to live as long as the document does.
    impl->bytes = std::move(bytes);
    impl->path = path;
    impl->password = password.value_or("");
    // Without this, messages from an earlier load on the same thread would end up in this one's
    // error detail.
    lastPopplerMessage.clear();
    const std::string pw = password.value_or("");
    if (path.empty()) {
        // poppler takes the length as an int, so 2147483647 bytes is the most that can be passed
        // on.
        if (impl->bytes.empty() || impl->bytes.size() > static_cast<std::size_t>(INT32_MAX)) {
            throw PdfOpenError(PdfOpenError::Reason::damaged, impl->bytes.empty() ? "empty data" : "data too large");
        }
        impl->document.reset(poppler::document::load_from_raw_data(
            impl->bytes.data(), static_cast<int>(impl->bytes.size()), std::string(), pw));
    } else {
        // Read in place: scanned books run to hundreds of megabytes.
        impl->document.reset(poppler::document::load_from_file(path.string(), std::string(), pw));
    }
    // The load above tried the password as user password; this second try gives it as owner
    // password. With no password there is nothing more to try, and a locked document goes straight
    // to passwordRequired, as one with a wrong password does.
    if (impl->document && impl->document->is_locked() && password) {
        // unlock() returns the new locked state.
        impl->document->unlock(pw, std::string());
    }
    // The null test has to come before is_locked(), which needs a document to ask.
    if (!impl->document) throw PdfOpenError(PdfOpenError::Reason::damaged, lastPopplerMessage);
    if (impl->document->is_locked()) throw PdfOpenError(PdfOpenError::Reason::passwordRequired, lastPopplerMessage);
    impl->pageCount = impl->document->pages();
    return impl;
}

} // namespace

Document::Document(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Document::~Document() = default;

// The checks before load tell a missing file from an unreadable one. With the error_code overloads
// a path that can't be examined counts as missing instead of throwing a filesystem error. A
// directory is reported as damaged.
std::shared_ptr<Document> Document::open(const std::filesystem::path& path, const std::optional<std::string>& password) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) throw PdfOpenError(PdfOpenError::Reason::missing, path.string());
    if (std::filesystem::is_directory(path, ec)) throw PdfOpenError(PdfOpenError::Reason::damaged, path.string());
    return std::shared_ptr<Document>(new Document(load({}, path, password)));
}

std::shared_ptr<Document> Document::openBytes(std::string bytes, const std::optional<std::string>& password) {
    if (bytes.empty()) throw PdfOpenError(PdfOpenError::Reason::damaged, "empty data");
    return std::shared_ptr<Document>(new Document(load(std::move(bytes), {}, password)));
}

// Needs no lock: load sets the count before the Document exists, and it is only read here.
int Document::pageCount() const { return impl_->pageCount; }

bool Document::isEncrypted() const {
    std::lock_guard lock(mutex_);
    return impl_->document->is_encrypted();
}

// The boxes are given unturned, with the rotation beside them, so a caller who wants the page as
// displayed must apply the turn.
std::optional<PageInfo> Document::pageInfo(int index) const {
    std::lock_guard lock(mutex_);
    auto page = impl_->page(index);
    if (!page) return std::nullopt;
    return PageInfo{rectFrom(page->page_rect(poppler::media_box)), rectFrom(page->page_rect(poppler::crop_box)),
                    rotationOf(*page), utf8(page->label())};
}

namespace {

// C0 controls other than tab and line breaks, and DEL: a symbol font without a character map
// gives its glyph numbers as these; they are no text of the book.
bool isControl(char32_t c) { return (c < 0x20 && c != U'\t' && c != U'\n' && c != U'\r') || c == 0x7F; }

} // namespace

// Turns each of poppler's text boxes into a word, with one character box for each code point kept.
// Words of a recognised layer are returned too, marked by recognizedLayer. A page that can't be
// had gives an empty list, the same as a page without text.
std::vector<TextWord> Document::pageText(int index) const {
    std::lock_guard lock(mutex_);
    std::vector<TextWord> words;
    auto page = impl_->page(index);
    if (!page) return words;
    // Font names and writing mode are available only when asked for here; the layer test and the
    // vertical test below depend on them.
    for (const auto& box : page->text_list(poppler::page::text_list_include_font)) {
        TextWord word;
        // The font of the box's first character stands for the whole word.
        word.recognizedLayer = isRecognizedLayerFont(box.get_font_name(0));
        word.box = rectFrom(box.bbox());
        word.spaceAfter = box.has_space_after();
        // Text turned a quarter clockwise runs down the page as a column does:
        // invisible text layers set their columns so.
        word.vertical = box.get_wmode() == poppler::text_box::vertical_wmode || box.rotation() == 1;
        const poppler::ustring units = box.text();
        for (std::size_t i = 0; i < units.size(); ++i) {
            char32_t c = units[i];
            const std::size_t first = i;
            // Joins a UTF-16 surrogate pair into one code point: D842 DFB7 gives 10000 + (42 <<
            // 10) + 3B7 = 20BB7 (hexadecimal). The bounds test comes first, so a lead surrogate at
            // the very end is not read past.
            if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
                ++i;
            }
            // Skips the character's box along with its text, so the two stay in step.
            if (isControl(c)) continue;
            text::appendUTF8(word.text, text::unifiedCharacter(c));
            word.characterBoxes.push_back(rectFrom(box.char_bbox(first)));
        }
        if (word.text.empty()) continue; // nothing but control characters
        words.push_back(std::move(word));
    }
    return words;
}

namespace {

// poppler's image as our bitmap; premultiplied ARGB32 in native
// (little-endian) order, B, G, R, A, becomes R, G, B, A.
Bitmap toBitmap(const poppler::image& image, int width, int height, BitmapFormat format) {
    // The caller must have checked that the image is exactly width by height; the loops below read
    // that many pixels without asking again.
    Bitmap out;
    out.width = width;
    out.height = height;
    out.format = format;
    out.bytesPerRow = static_cast<std::size_t>(width) * static_cast<std::size_t>(out.bytesPerPixel());
    out.pixels.resize(out.bytesPerRow * static_cast<std::size_t>(height));
    const char* data = image.const_data();
    // poppler's rows may be padded, while ours are packed, so each side steps by its own row
    // length.
    const auto stride = static_cast<std::size_t>(image.bytes_per_row());
    for (int y = 0; y < height; ++y) {
        const auto* in = reinterpret_cast<const std::uint8_t*>(data + static_cast<std::size_t>(y) * stride);
        std::uint8_t* o = out.pixels.data() + static_cast<std::size_t>(y) * out.bytesPerRow;
        if (format == BitmapFormat::gray8) {
            std::memcpy(o, in, out.bytesPerRow);
        } else {
            for (int x = 0; x < width; ++x) {
                o[4 * x + 0] = in[4 * x + 2];
                o[4 * x + 1] = in[4 * x + 1];
                o[4 * x + 2] = in[4 * x + 0];
                o[4 * x + 3] = in[4 * x + 3];
            }
        }
    }
    return out;
}

// The image format chosen here must match what toBitmap expects to read: one byte per pixel for
// gray8, four for anything else.
void configure(poppler::page_renderer& renderer, BitmapFormat format) {
    renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
    renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
    renderer.set_image_format(format == BitmapFormat::gray8 ? poppler::image::format_gray8
                                                            : poppler::image::format_argb32);
}

// The bitmap size of a page drawn at `scale`, turned by its rotation.
std::optional<std::pair<int, int>> renderedSize(const poppler::page* page, double scale) {
    // poppler draws the crop box (what viewers show) at the bitmap's origin.
    const auto box = page->page_rect(poppler::crop_box);
    const double w = box.width();
    const double h = box.height();
    if (!std::isfinite(w) || !std::isfinite(h) || w <= 0 || h <= 0 || !std::isfinite(scale) || scale <= 0) {
        return std::nullopt;
    }
    // Sizes round down: 595.3 × 841.9 points at scale 2 gives 1190 × 1683 pixels, or 1683 × 1190
    // when the page is turned by 90 or 270 degrees.
    const double pw = std::floor(w * scale);
    const double ph = std::floor(h * scale);
    // Checked while still in double, since converting an out-of-range value to int is undefined.
    // The division by 4 leaves room for four bytes per pixel in a row length held as an int.
    if (pw < 1 || ph < 1 || pw > INT32_MAX / 4 || ph > INT32_MAX / 4) return std::nullopt;
    int width = static_cast<int>(pw);
    int height = static_cast<int>(ph);
    if (rotationOf(*page) % 180 != 0) std::swap(width, height);
    return std::pair{width, height};
}

} // namespace

std::optional<Bitmap> Document::renderPage(int index, double scale, BitmapFormat format,
                                           std::int64_t maximumPixels) const {
    std::lock_guard lock(mutex_);
    auto page = impl_->page(index);
    if (!page) return std::nullopt;
    // Asked before drawing starts, as a render can't be stopped. This takes imagesMutex while
    // mutex_ is held, so code needing both must lock them in that order.
    if (impl_->declaresTooManyImagePixels(index)) return std::nullopt;
    auto size = renderedSize(page.get(), scale);
    if (!size) return std::nullopt;
    const auto [width, height] = *size;
    // Multiplied as double, because the product of two valid sides can overflow an int.
    if (static_cast<double>(width) * height > static_cast<double>(maximumPixels)) return std::nullopt;

    poppler::page_renderer renderer;
    configure(renderer, format);
    // A PDF point is 1/72 inch, so scale means pixels per point: scale 2 draws at 144 dpi.
    const double dpi = 72.0 * scale;
    poppler::image image = renderer.render_page(page.get(), dpi, dpi, 0, 0, width, height);
    // poppler answers an allocation it refuses with a 1×1 image, not an error.
    if (!image.is_valid() || image.width() != width || image.height() != height) return std::nullopt;
    return toBitmap(image, width, height, format);
}

// The region is in pixels of the turned page at this scale. The bitmap can be smaller than asked:
// on a page 1000 pixels wide, x = -50 with width 200 gives left 0 and right 150, so 150 columns.
std::optional<Bitmap> Document::renderRegion(int index, double scale, int x, int y, int width, int height,
                                             BitmapFormat format, std::int64_t maximumPixels) const {
    std::lock_guard lock(mutex_);
    auto page = impl_->page(index);
    if (!page) return std::nullopt;
    if (impl_->declaresTooManyImagePixels(index)) return std::nullopt;
    auto size = renderedSize(page.get(), scale);
    if (!size) return std::nullopt;
    // Only the part within the page: the region is cut to it.
    const int left = std::max(0, x);
    const int top = std::max(0, y);
    // Added in 64 bits so that a large x plus a large width can't overflow; a negative width
    // counts as zero.
    const int right = static_cast<int>(std::min<std::int64_t>(size->first, std::int64_t(x) + std::max(0, width)));
    const int bottom = static_cast<int>(std::min<std::int64_t>(size->second, std::int64_t(y) + std::max(0, height)));
    if (right <= left || bottom <= top) return std::nullopt;
    const int w = right - left;
    const int h = bottom - top;
    // The limit applies to the cut region and not the whole page, so a small part can be drawn at
    // a scale where renderPage would refuse.
    if (static_cast<double>(w) * h > static_cast<double>(maximumPixels)) return std::nullopt;

    poppler::page_renderer renderer;
    configure(renderer, format);
    const double dpi = 72.0 * scale;
    poppler::image image = renderer.render_page(page.get(), dpi, dpi, left, top, w, h);
    if (!image.is_valid() || image.width() != w || image.height() != h) return std::nullopt;
    return toBitmap(image, w, h, format);
}

namespace {

std::size_t outlineSize(const std::vector<OutlineItem>& items) {
    std::size_t count = items.size();
    for (const auto& item : items) count += outlineSize(item.children);
    return count;
}

// Visits a parent before its children, with one counter shared through the recursion: for A with
// children B and C, followed by D, pages 0 to 3 go to A, B, C, D. The list must hold at least
// outlineSize(items) entries, as the index is not checked.
void assignPages(std::vector<OutlineItem>& items, const std::vector<int>& pages, std::size_t& at) {
    for (auto& item : items) {
        item.pageIndex = pages[at++];
        assignPages(item.children, pages, at);
    }
}

// An entry that is absent, empty or only whitespace comes back as nullopt, never as an empty
// string.
std::optional<std::string> informationEntry(const poppler::document& document, const std::string& key) {
    auto value = text::collapsedWhitespace(utf8(document.info_key(key)));
    if (value.empty()) return std::nullopt;
    return value;
}

} // namespace

std::vector<OutlineItem> Document::outline() const {
    // An outline nested too deeply is answered from here, before outlineItem could recurse through
    // it.
    if (auto cut = impl_->outlineCutAtDepth(kMaximumOutlineDepth)) return std::move(*cut);
    std::vector<OutlineItem> items;
    {
        // The lock covers only the poppler part and is released before outlinePages is called.
        std::lock_guard lock(mutex_);
        std::unique_ptr<poppler::toc> toc(impl_->document->create_toc());
        if (!toc || !toc->root()) return items;
        // The root is only a container; its children are the top-level entries.
        for (const auto* child : toc->root()->children()) {
            if (child) items.push_back(outlineItem(*child));
        }
    }
    // poppler gives the titles, qpdf the pages, both walking the same tree;
    // should they disagree on its shape no entry gets a page.
    const auto pages = impl_->outlinePages();
    // Equal counts are what keeps assignPages within the list.
    if (pages.size() == outlineSize(items)) {
        std::size_t at = 0;
        assignPages(items, pages, at);
    }
    return items;
}

// Asks with the same depth as outline(), so the two agree on whether entries were left out.
bool Document::outlineWasCut() const { return impl_->outlineCutAtDepth(kMaximumOutlineDepth).has_value(); }

DocumentInformation Document::information() const {
    std::lock_guard lock(mutex_);
    return {informationEntry(*impl_->document, "Title"), informationEntry(*impl_->document, "Author")};
}

} // namespace tomelet::pdf
