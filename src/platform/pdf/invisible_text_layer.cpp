/*
 * Opens a PDF held in memory, adds one font object to it and appends streams of hex-coded text to
 * chosen pages. The constructor parses the bytes and builds the font, addLayer enters that font in
 * a page's resources and adds the stream, and write serialises the result. All of them work on the
 * one State, whose page list, taken at opening, gives the page indexes their meaning. Failures
 * while building, changing or writing leave as PdfOpenError, while shownPageBox answers them with
 * an empty box.
 */
#include "platform/pdf/invisible_text_layer.h"

#include "platform/core/decimal_number.h"
#include "platform/core/files.h"
#include "platform/core/text.h"
#include "platform/pdf/pdf_document.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <cmath>

namespace tomelet::pdf {

namespace {

// Identity from character codes to Unicode: the codes are UTF-16 code units.
constexpr const char* kToUnicode =
    "/CIDInit /ProcSet findresource begin\n"
    "12 dict begin\n"
    "begincmap\n"
    "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
    "/CMapName /Adobe-Identity-UCS def\n"
    "/CMapType 2 def\n"
    "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n"
    "1 beginbfrange\n<0000> <FFFF> <0000>\nendbfrange\n"
    "endcmap\n"
    "CMapName currentdict /CMap defineresource pop\n"
    "end\nend\n";

// Short numbers for content streams, the same bytes in every locale.
std::string number(double value) { return formatDecimalNumber(value, 4); }

// Four hex digits a code unit, highest first, to match the two-byte codes of Identity-H: "A"
// becomes 0041, and U+1F600, a surrogate pair, becomes D83DDE00.
std::string hexUTF16(std::string_view utf8) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (char16_t unit : text::toUTF16(utf8)) {
        for (int shift = 12; shift >= 0; shift -= 4) out += digits[(unit >> shift) & 0xF];
    }
    return out;
}

[[noreturn]] void fail(const std::string& detail) {
    throw PdfOpenError(PdfOpenError::Reason::damaged, detail);
}

} // namespace

// Three code units at 10 points make 30; a surrogate pair counts as two, just as it is written as
// two codes. A run's horizontalScale isn't included.
double InvisibleTextContext::textWidth(std::string_view text, double fontSize) {
    return static_cast<double>(text::utf16Length(text)) * fontSize;
}

// Members are destroyed from the last to the first, so the handles and the QPDF go before the
// buffer they depend on.
struct InvisibleTextDocument::State {
    std::string bytes;  // qpdf reads from this buffer for the document's lifetime
    QPDF pdf;
    std::vector<QPDFPageObjectHelper> pages;
    QPDFObjectHandle font;
};

InvisibleTextDocument::InvisibleTextDocument(std::string bytes, const std::filesystem::path& fontFile)
    : state_(std::make_unique<State>()) {
    // Read outside the try block, so a font file error reaches the caller as it is, not as a
    // damaged PDF.
    const std::string fontData = files::readFile(fontFile);
    // The string must be in its final place before qpdf gets its address; changing or moving it
    // later would leave qpdf with a stale pointer.
    state_->bytes = std::move(bytes);
    try {
        auto& pdf = state_->pdf;
        pdf.setSuppressWarnings(true);
        pdf.processMemoryFile("source", state_->bytes.data(), state_->bytes.size());
        state_->pages = QPDFPageDocumentHelper(pdf).getAllPages();

        auto fontStream = pdf.newStream(fontData);
        // The font program's length before compression, which the stream's own /Length no longer
        // tells once write() has compressed it.
        fontStream.getDict().replaceKey("/Length1", QPDFObjectHandle::newInteger(static_cast<long long>(fontData.size())));
        // Every code maps to glyph 1, the font's one empty glyph.
        std::string codesToGlyphs(2 * 65536, '\0');
        // Each entry is two bytes, high byte first, so setting the odd ones gives 00 01: code
        // 0x0041 finds its entry at bytes 130 and 131.
        for (std::size_t i = 1; i < codesToGlyphs.size(); i += 2) codesToGlyphs[i] = '\x01';
        auto descriptor = pdf.makeIndirectObject(QPDFObjectHandle::parse(
            "<< /Type /FontDescriptor /FontName /GlyphLessFont /Flags 5 /FontBBox [0 0 1000 1000] "
            "/ItalicAngle 0 /Ascent 880 /Descent -120 /CapHeight 880 /StemV 80 >>"));
        descriptor.replaceKey("/FontFile2", fontStream);
        // With no /W table, /DW 1000 makes every code advance one em; textWidth relies on that.
        auto cidFont = pdf.makeIndirectObject(QPDFObjectHandle::parse(
            "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /GlyphLessFont "
            "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /DW 1000 >>"));
        cidFont.replaceKey("/FontDescriptor", descriptor);
        cidFont.replaceKey("/CIDToGIDMap", pdf.newStream(codesToGlyphs));
        auto font = pdf.makeIndirectObject(QPDFObjectHandle::parse(
            "<< /Type /Font /Subtype /Type0 /BaseFont /GlyphLessFont /Encoding /Identity-H >>"));
        font.replaceKey("/DescendantFonts", QPDFObjectHandle::newArray({cidFont}));
        font.replaceKey("/ToUnicode", pdf.newStream(kToUnicode));
        state_->font = font;
    } catch (const std::exception& e) {
        fail(e.what());
    }
}

// Defined here because unique_ptr needs the complete State to delete it.
InvisibleTextDocument::~InvisibleTextDocument() = default;

int InvisibleTextDocument::pageCount() const { return static_cast<int>(state_->pages.size()); }

namespace {

struct PageGeometry {
    double x0 = 0, y0 = 0, width = 0, height = 0;
    int rotation = 0;  // 0, 90, 180 or 270, clockwise as shown
};

// Without a usable media box the origin and size stay zero. The corners may come in either order,
// hence the minimum and the absolute difference.
PageGeometry geometry(QPDFPageObjectHelper& page) {
    PageGeometry g;
    auto box = page.getMediaBox();
    if (box.isRectangle()) {
        auto r = box.getArrayAsRectangle();
        g.x0 = std::min(r.llx, r.urx);
        g.y0 = std::min(r.lly, r.ury);
        g.width = std::abs(r.urx - r.llx);
        g.height = std::abs(r.ury - r.lly);
    }
    auto rotate = page.getAttribute("/Rotate", false);
    if (rotate.isInteger()) {
        // The remainder keeps its sign, so -90 becomes 270 and 450 becomes 90; an angle such as 45
        // is ignored and the page counts as unturned.
        long long degrees = rotate.getIntValue() % 360;
        if (degrees < 0) degrees += 360;
        if (degrees % 90 == 0) g.rotation = static_cast<int>(degrees);
    }
    return g;
}

// The matrix from the shown page (origin at its bottom-left corner) to the
// page's own space, which the viewer then turns by /Rotate.
std::string shownToPageSpace(const PageGeometry& g) {
    // A point (x, y) goes to (a*x + c*y + e, b*x + d*y + f). On a 600 by 800 page turned by 90,
    // the shown bottom-left corner (0, 0) lands on (600, 0) and the shown bottom-right (800, 0) on
    // (600, 800).
    double a = 1, b = 0, c = 0, d = 1, e = g.x0, f = g.y0;
    switch (g.rotation) {
    case 90: a = 0, b = 1, c = -1, d = 0, e = g.x0 + g.width, f = g.y0; break;
    case 180: a = -1, b = 0, c = 0, d = -1, e = g.x0 + g.width, f = g.y0 + g.height; break;
    case 270: a = 0, b = -1, c = 1, d = 0, e = g.x0, f = g.y0 + g.height; break;
    default: break;
    }
    return number(a) + " " + number(b) + " " + number(c) + " " + number(d) + " " + number(e) + " " + number(f) + " cm\n";
}

// A font resource name the page doesn't use yet.
std::string freeFontName(QPDFObjectHandle& fonts) {
    // A second layer on the same page finds the first one's entry and takes /FGlyphless1.
    std::string name = "/FGlyphless";
    for (int n = 1; fonts.hasKey(name); ++n) name = "/FGlyphless" + std::to_string(n);
    return name;
}

} // namespace

TextLayerBox InvisibleTextDocument::shownPageBox(int pageIndex) const {
    if (pageIndex < 0 || pageIndex >= pageCount()) return {};
    try {
        auto g = geometry(state_->pages[static_cast<std::size_t>(pageIndex)]);
        if (g.rotation == 90 || g.rotation == 270) return {0, 0, g.height, g.width};
        return {0, 0, g.width, g.height};
    } catch (const std::exception&) {
        return {};
    }
}

void InvisibleTextDocument::addLayer(int pageIndex, const std::vector<InvisibleTextRun>& runs) {
    // An index outside the document is passed over silently, just as an empty list is.
    if (runs.empty() || pageIndex < 0 || pageIndex >= pageCount()) return;
    try {
        auto& pdf = state_->pdf;
        auto& page = state_->pages[static_cast<std::size_t>(pageIndex)];

        // A resource dictionary shared with other pages (or inherited) is
        // copied before the font goes in, so only this page changes.
        auto resources = page.getAttribute("/Resources", true);
        if (!resources.isDictionary()) {
            resources = QPDFObjectHandle::newDictionary();
            page.getObjectHandle().replaceKey("/Resources", resources);
        }
        auto fonts = resources.getKey("/Font");
        if (!fonts.isDictionary()) {
            fonts = QPDFObjectHandle::newDictionary();
        } else if (fonts.isIndirect()) {
            // A font dictionary held by reference may serve other pages too; the copy goes
            // directly into this page's resources.
            fonts = fonts.shallowCopy();
        }
        const std::string fontName = freeFontName(fonts);
        fonts.replaceKey(fontName, state_->font);
        resources.replaceKey("/Font", fonts);

        // The first Q closes the q put before the page's content below, and the line break keeps
        // it apart from the content's last token.
        std::string content = "\nQ\nq\n" + shownToPageSpace(geometry(page)) + "BT\n3 Tr\n";
        for (const auto& run : runs) {
            const std::string hex = hexUTF16(run.text);
            // Written as a negation so that a NaN size is skipped as well.
            if (hex.empty() || !(run.fontSize > 0)) continue;
            // Tz takes a percentage, so a scale of 1 is written as 100. Tm replaces the text
            // matrix, so no run depends on where the one before it ended.
            content += fontName + " " + number(run.fontSize) + " Tf " + number(run.horizontalScale * 100) + " Tz " +
                       (run.vertical ? "0 -1 1 0 " : "1 0 0 1 ") + number(run.x) + " " + number(run.baseline) + " Tm <" +
                       hex + "> Tj\n";
        }
        content += "ET\nQ\n";
        // The page's own content runs inside q…Q, so whatever state it leaves
        // behind can't move the text.
        page.addPageContents(pdf.newStream("q\n"), true);
        // A further layer adds its own q in front and its own Q behind, so the pairs stay balanced
        // however many are added.
        page.addPageContents(pdf.newStream(content), false);
    } catch (const PdfOpenError&) {
        throw;
    } catch (const std::exception& e) {
        fail(e.what());
    }
}

std::string InvisibleTextDocument::write() {
    try {
        QPDFWriter writer(state_->pdf);
        // The output target and the options have to be set before write(), and the buffer can be
        // fetched only after it.
        writer.setOutputMemory();
        writer.setStreamDataMode(qpdf_s_compress);
        // The identifier from the content rather than the clock: the same
        // pages and lines give the same bytes.
        writer.setDeterministicID(true);
        writer.write();
        auto buffer = writer.getBufferSharedPointer();
        return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
    } catch (const std::exception& e) {
        fail(e.what());
    }
}

} // namespace tomelet::pdf
