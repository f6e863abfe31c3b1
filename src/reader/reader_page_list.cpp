#include "reader/reader_page_list.h"

#include "figures/detect/book_figure_detector.h"
#include "library/tomelet_content_repository.h"
#include "offline/searchable_pdf.h"
#include "reader/shared_builds.h"

namespace tomelet {

namespace {

SharedBuilds<ReaderPageList>& lists() {
    static SharedBuilds<ReaderPageList> instance;
    return instance;
}

} // namespace

ReaderPageList::ReaderPageList(std::vector<ReaderPage> stored)
    : pages(std::move(stored)),
      searchablePDFVersion(tomelet::searchablePDFVersion(pages)),
      captionFigures(BookFigureDetector::captionMatchesInPages(pages)) {}

std::map<std::int64_t, std::vector<OCRLine>> ReaderPageList::linesByPage() const {
    std::map<std::int64_t, std::vector<OCRLine>> lines;
    for (const auto& page : pages) lines.emplace(page.pageNumber, page.ocr.lines);
    return lines;
}

std::shared_ptr<const ReaderPageList> ReaderPageList::load(TomeletContentRepository& content,
                                                           const std::string& bookId,
                                                           const std::optional<std::string>& cacheKey) {
    const auto read = [&] { return ReaderPageList(content.pages(bookId, cacheKey)); };
    if (!cacheKey || cacheKey->empty()) return std::make_shared<const ReaderPageList>(read());
    // Keyed by the store it was read from too: two repositories (a test's
    // own) may hold one book under one key.
    const auto key = content.stores().readerContentCache.rootURL().string() + '\n' + bookId + '\n' + *cacheKey;
    return lists().get(key, read);
}

void ReaderPageList::forgetLast() { lists().forgetLast(); }

} // namespace tomelet
