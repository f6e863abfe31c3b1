/*
 * Builds the fixture in one pass: check the identifier, load a font, open a cairo PDF surface,
 * draw two pages, then finish the file and check it. Cairo calls don't throw, so errors gather in
 * the status of the context and the surface, and these are read at the few points where the result
 * matters. Text is measured with the same context that draws it, so font and size must be set
 * before a line is wrapped.
 */
#include "diagnostics/uitest/ui_test_fixture_pdf.h"

#include "model/tomelet_error.h"
#include "platform/core/files.h"
#include "platform/core/text.h"

#include <cairo-ft.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <memory>
#include <string>
#include <vector>

namespace tomelet {

namespace fs = std::filesystem;

namespace {

constexpr double kPageWidth = 612;
constexpr double kPageHeight = 792;
// The text frame, given bottom-up as (55, 330) with 500 x 380: its top edge
// lies 82 points below the page's top.
constexpr double kFrameLeft = 55;
constexpr double kFrameTop = kPageHeight - (330 + 380);
constexpr double kFrameWidth = 500;
constexpr double kFrameHeight = 380;
constexpr double kFontSize = 24;

// Owns both handles. Null members are skipped, so japaneseFont can return early with a half-filled
// object. An implicit copy would release the handles twice; pass it by pointer.
struct FontFace {
    FcPattern* pattern = nullptr;
    cairo_font_face_t* face = nullptr;
    ~FontFace() {
        if (face) cairo_font_face_destroy(face);
        if (pattern) FcPatternDestroy(pattern);
    }
};

// Noto Sans CJK JP, or whatever fontconfig offers for Japanese.
std::unique_ptr<FontFace> japaneseFont() {
    auto font = std::make_unique<FontFace>();
    FcPattern* wanted = FcNameParse(reinterpret_cast<const FcChar8*>("Noto Sans CJK JP:lang=ja"));
    if (!wanted) return nullptr;
    // Both substitutions must precede FcFontMatch, which expects a pattern completed by the
    // configuration and the defaults.
    FcConfigSubstitute(nullptr, wanted, FcMatchPattern);
    FcDefaultSubstitute(wanted);
    FcResult result = FcResultNoMatch;
    font->pattern = FcFontMatch(nullptr, wanted, &result);
    FcPatternDestroy(wanted);
    if (!font->pattern) return nullptr;
    font->face = cairo_ft_font_face_create_for_pattern(font->pattern);
    // Cairo reports failure through an error object rather than null, so the status has to be
    // asked.
    if (cairo_font_face_status(font->face) != CAIRO_STATUS_SUCCESS) return nullptr;
    return font;
}

// Width in points at the context's current font and size. The advance, unlike the ink width,
// counts trailing blanks.
double advance(cairo_t* cr, const std::string& text) {
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text.c_str(), &extents);
    return extents.x_advance;
}

// Breaks one line to the frame's width: after the last blank when the piece
// has one, else between characters.
std::vector<std::string> wrapped(cairo_t* cr, const std::string& line) {
    std::vector<std::string> out;
    std::string current;
    for (const auto& g : text::graphemes(line)) {
        // An empty piece takes any character, even one wider than the frame, so no empty piece
        // comes from overflow.
        if (!current.empty() && advance(cr, current + g) > kFrameWidth) {
            // If "ab cd" overflows on "e", "ab" is pushed and "cd" stays to become "cde". A blank
            // at index 0 doesn't count, as it would push an empty piece.
            auto blank = current.rfind(' ');
            if (blank != std::string::npos && blank > 0) {
                out.push_back(current.substr(0, blank));
                current = current.substr(blank + 1);
            } else {
                out.push_back(current);
                current.clear();
            }
        }
        current += g;
    }
    // An empty line still yields one empty piece and so keeps its height on the page.
    out.push_back(current);
    return out;
}

void drawPage(cairo_t* cr, cairo_font_face_t* face, const std::vector<std::string>& lines) {
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    cairo_rectangle(cr, 0, 0, kPageWidth, kPageHeight);
    cairo_fill(cr);
    cairo_set_font_face(cr, face);
    cairo_set_font_size(cr, kFontSize);
    cairo_set_source_rgba(cr, 0.05, 0.05, 0.05, 1);
    cairo_font_extents_t font;
    cairo_font_extents(cr, &font);
    // Cairo's y grows downwards and text is placed by its baseline: with an ascent of 28 the first
    // one would lie at 82 + 28 = 110.
    double baseline = kFrameTop + font.ascent;
    std::vector<std::string> pieces;
    for (const auto& line : lines) {
        for (auto& piece : wrapped(cr, line)) pieces.push_back(std::move(piece));
    }
    for (const auto& piece : pieces) {
        // Like a text frame, only whole lines that fit are drawn.
        if (baseline + font.descent > kFrameTop + kFrameHeight) break;
        cairo_move_to(cr, kFrameLeft, baseline);
        cairo_show_text(cr, piece.c_str());
        baseline += font.height;
    }
    // Ends this page, so the next drawPage call starts on a new one.
    cairo_show_page(cr);
}

bool isPlainNamePart(std::string_view id) {
    if (id.empty() || id == "." || id == "..") return false;
    return id.find('/') == std::string_view::npos && id.find('\0') == std::string_view::npos;
}

} // namespace

fs::path makeUITestFixturePDF(std::string_view runID) { return makeUITestFixturePDF(runID, files::temporaryDirectory()); }

fs::path makeUITestFixturePDF(std::string_view runID, const fs::path& folder) {
    // The identifier comes from the environment: it names a file in the
    // folder and nothing else.
    if (!isPlainNamePart(runID)) throw TomeletError::invalidPDF();
    fs::path path = folder / ("UITest-" + std::string(runID) + ".pdf");

    auto font = japaneseFont();
    if (!font) throw TomeletError::invalidPDF();
    cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), kPageWidth, kPageHeight);
    cairo_t* cr = cairo_create(surface);
    bool drawn = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
    if (drawn) {
        drawPage(cr, font->face,
                 {"Tomelet E2E " + std::string(runID), "安全なメンテナンスを実施してください。",
                  "検索結果から紙面の根拠を検証できます。"});
        drawPage(cr, font->face,
                 {"第2ページ", "AIはEPUBのページと画像座標を引用します。", "人間はその周辺を本のまま読めます。"});
    }
    // A cairo context keeps its first error, so one check covers both pages.
    drawn = drawn && cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    // Finishing writes out what is still pending; the surface status is therefore read after this
    // and before the destroy.
    cairo_surface_finish(surface);
    drawn = drawn && cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    if (!drawn) {
        files::removeQuietly(path);
        throw TomeletError::invalidPDF();
    }
    return path;
}

} // namespace tomelet
