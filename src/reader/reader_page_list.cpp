#include "reader/reader_page_list.h"

#include "figures/detect/book_figure_detector.h"
#include "library/tomelet_content_repository.h"
#include "offline/searchable_pdf.h"
#include "platform/core/worker_pool.h"
#include "reader/reader_page_list_file.h"
#include "reader/shared_builds.h"

namespace tomelet {

namespace {

SharedBuilds<ReaderPageList>& lists() {
    static SharedBuilds<ReaderPageList> instance;
    return instance;
}

} // namespace

ReaderPageList::ReaderPageList(std::vector<ReaderPage> stored)
    : pages(std::move(stored)), captionFigures(BookFigureDetector::captionMatchesInPages(pages)) {}

ReaderPageList::ReaderPageList(std::vector<ReaderPage> stored, std::string version, std::vector<BookFigure> captions)
    : pages(std::move(stored)), captionFigures(std::move(captions)) {
    std::call_once(version_->once, [&] { version_->value = std::move(version); });
}

const std::string& ReaderPageList::searchablePDFVersion() const {
    std::call_once(version_->once, [this] { version_->value = tomelet::searchablePDFVersion(pages); });
    return version_->value;
}

std::map<std::int64_t, std::vector<OCRLine>> ReaderPageList::linesByPage() const {
    std::map<std::int64_t, std::vector<OCRLine>> lines;
    for (const auto& page : pages) lines.emplace(page.pageNumber, page.ocr.lines);
    return lines;
}

std::shared_ptr<const ReaderPageList> ReaderPageList::load(TomeletContentRepository& content,
                                                           const std::string& bookId,
                                                           const std::optional<std::string>& cacheKey,
                                                           const std::optional<std::filesystem::path>& folder) {
    if (!cacheKey || cacheKey->empty())
        return std::make_shared<const ReaderPageList>(content.pages(bookId, cacheKey));
    auto& cache = content.stores().readerContentCache;
    const auto storedFile = cache.pagesFile(bookId);
    // Set when the list came from the stored file, which was the same file
    // before and after: what to keep the list under.
    std::optional<files::FileIdentity> keepFor;
    const auto read = [&] {
        const auto identity = files::fileIdentity(storedFile);
        if (folder && identity) {
            if (auto kept = ReaderPageListFile::read(*folder, *cacheKey, *identity))
                return ReaderPageList(std::move(kept->pages), std::move(kept->searchablePDFVersion),
                                      std::move(kept->captionFigures));
        }
        if (identity) {
            if (auto stored = cache.loadPages(bookId, cacheKey)) {
                if (files::fileIdentity(storedFile) == identity) keepFor = identity;
                return ReaderPageList(std::move(*stored));
            }
        }
        return ReaderPageList(content.pages(bookId, cacheKey));
    };
    // Keyed by the store it was read from too: two repositories (a test's
    // own) may hold one book under one key.
    const auto key = cache.rootURL().string() + '\n' + bookId + '\n' + *cacheKey;
    auto list = lists().get(key, read);
    if (folder && keepFor) {
        // Written aside: the open doesn't wait for it, and one that fails
        // only means the next open reads the stored file again.
        spawnDetached([list, folder = *folder, key = *cacheKey, identity = *keepFor] {
            try {
                ReaderPageListFile::write(folder, key, identity, list->searchablePDFVersion(), list->pages,
                                          list->captionFigures);
            } catch (...) {
            }
        });
    }
    return list;
}

void ReaderPageList::forgetLast() { lists().forgetLast(); }

} // namespace tomelet
