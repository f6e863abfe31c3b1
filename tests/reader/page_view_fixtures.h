// Documents for the page view's tests: the fixtures read through poppler,
// with optional annotations laid over a page.
#pragma once

#include "platform/pdf/pdf_document.h"
#include "reader/pdf_document_page_source.h"

#include <map>
#include <memory>
#include <string>

namespace tomelet::testing {

inline std::string readerFixture(const std::string& name) {
    return std::string(TOMELET_TEST_DATA_DIR) + "/" + name;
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

} // namespace tomelet::testing
