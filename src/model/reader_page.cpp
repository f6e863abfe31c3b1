/*
 * Converts stored pages and their recognised lines to and from JSON, and supplies the labels, the
 * role filter and the route hash used for opening and searching a book. A page decodes its lines
 * through the nested OCR object, so one bad line fails the whole page. The line order is kept,
 * because search refers to lines by index.
 */
#include "model/reader_page.h"

#include "model/record_hash.h"
#include "platform/core/localization.h"

namespace tomelet {

ReaderOCR ReaderOCR::fromJSON(const json::Reader& r) {
    ReaderOCR v;
    v.lines = r.required<std::vector<OCRLine>>("lines");
    v.engine = r.optional<std::string>("engine");
    return v;
}

json::Json ReaderOCR::toJSON() const { return json::ObjectWriter().set("lines", lines).set("engine", engine).result(); }

ReaderPage ReaderPage::fromJSON(const json::Reader& r) {
    ReaderPage v;
    v.id = r.required<std::int64_t>("id");
    v.bookId = r.required<std::string>("bookId");
    v.pageNumber = r.required<std::int64_t>("pageNumber");
    v.width = r.required<std::int64_t>("width");
    v.height = r.required<std::int64_t>("height");
    v.imageObject = r.required<std::string>("imageObject");
    v.text = r.required<std::string>("text");
    v.ocr = r.required<ReaderOCR>("ocr");
    return v;
}

json::Json ReaderPage::toJSON() const {
    return json::ObjectWriter()
        .set("id", id)
        .set("bookId", bookId)
        .set("pageNumber", pageNumber)
        .set("width", width)
        .set("height", height)
        .set("imageObject", imageObject)
        .set("text", text)
        .set("ocr", ocr)
        .result();
}

std::string label(SearchScope scope) {
    switch (scope) {
    case SearchScope::all: return localized("すべて");
    case SearchScope::body: return localized("本文のみ");
    case SearchScope::excludingHeadersFooters: return localized("ヘッダー・フッターを除外");
    case SearchScope::header: return localized("ヘッダーのみ");
    case SearchScope::footer: return localized("フッターのみ");
    }
    // A value outside the enumerators is labelled like the widest scope, whereas admits refuses
    // every role for it.
    return localized("すべて");
}

std::string label(ReaderSearchMode mode) {
    return localized(mode == ReaderSearchMode::exact ? "文字" : "意味");
}

bool admits(SearchScope scope, OCRRegionRole role) {
    switch (scope) {
    case SearchScope::all: return true;
    case SearchScope::body: return role == OCRRegionRole::body;
    // Wider than body: a role that is neither header nor footer passes here even if it isn't body.
    case SearchScope::excludingHeadersFooters: return role != OCRRegionRole::header && role != OCRRegionRole::footer;
    case SearchScope::header: return role == OCRRegionRole::header;
    case SearchScope::footer: return role == OCRRegionRole::footer;
    }
    return false;
}

// Covers the same four fields that equality compares, so equal routes hash alike. A field added to
// the route can be left out here at the cost of more collisions, but a field that equality ignores
// must not be hashed.
std::size_t ReaderRoute::hash() const {
    std::size_t h = book.hash();
    hashCombine(h, hashValues(pageNumber, query, searchScope));
    return h;
}

} // namespace tomelet
