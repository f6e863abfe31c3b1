// Documents for the page view's tests: the fixtures read through poppler,
// with optional annotations laid over a page; and the text book as the
// reader opens it, its recorded recognised text laid over the pages.
#pragma once

#include "model/json_codec.h"
#include "model/reader_page.h"
#include "offline/searchable_pdf.h"
#include "platform/core/files.h"
#include "platform/pdf/pdf_document.h"
#include "reader/pdf_document_page_source.h"
#include "reader/reader_pdf_document.h"
#include "reader/reader_pdf_document_page_source.h"

#include <map>
#include <memory>
#include <string>

namespace tomelet::testing {

inline std::string readerFixture(const std::string& name) {
    // Appended in place: g++ 12 falsely reports -Warray-bounds inside
    // libstdc++ for `std::string(...) + "/" + name` when this header is
    // compiled against the precompiled standard headers.
    std::string path = TOMELET_TEST_DATA_DIR;
    path += '/';
    path += name;
    return path;
}

// A poppler document with annotations given by the test.
class AnnotatedPageSource final : public PdfDocumentPageSource {
public:
    using PdfDocumentPageSource::PdfDocumentPageSource;
    std::vector<PdfAnnotationInfo> annotations(int index) const override {
        auto it = byPage.find(index);
        return it == byPage.end() ? std::vector<PdfAnnotationInfo>{} : it->second;
    }
    std::map<int, std::vector<PdfAnnotationInfo>> byPage;
};

inline std::shared_ptr<AnnotatedPageSource> openFixture(const std::string& name) {
    return std::make_shared<AnnotatedPageSource>(pdf::Document::open(readerFixture(name)));
}

// The stored pages of text-book-ja.pdf as the import recognised them.
inline std::vector<ReaderPage> recognizedTextBookPages() {
    const auto text = files::readFile(readerFixture("reader/text-book-ja-recognized.json"));
    return json::Reader(json::parse(text), "pages").read<std::vector<ReaderPage>>();
}

// text-book-ja.pdf as the reader shows it: the invisible layer of its
// recognised text over the drawn text, read by the reader's own document.
inline std::shared_ptr<ReaderPDFDocument> searchableTextBook() {
    return ReaderPDFDocument::openBytes(
        makeSearchablePDF(files::readFile(readerFixture("fixtures/text-book-ja.pdf")), recognizedTextBookPages()));
}

} // namespace tomelet::testing
