// A book's stored page list as the reader opens it, with what every open
// derives from it: the version that names its searchable PDF and the figures
// its captions give. Read once per book and cache key and shared by the
// book's reader stores: a 1,000-page book's list of 40,000 recognised lines
// with their character boxes takes seconds to read and as long again to
// digest, and a window opened again would otherwise pay both each time.
// The version is worked out when first asked for, not as the list is read:
// an open waits for it only when there is a searchable PDF to check against
// it, and the digest of a large book's list is half its reading time.
#pragma once

#include "model/book_figure.h"
#include "model/ocr_page.h"
#include "model/reader_page.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tomelet {

class TomeletContentRepository;

struct ReaderPageList {
    std::vector<ReaderPage> pages;
    std::vector<BookFigure> captionFigures;

    explicit ReaderPageList(std::vector<ReaderPage> pages);
    // A list read back with the version and the caption figures found when
    // it was first read.
    ReaderPageList(std::vector<ReaderPage> pages, std::string searchablePDFVersion,
                   std::vector<BookFigure> captionFigures);

    // The version naming the searchable PDF built from these pages (see
    // searchablePDFVersion() of the pages), worked out at the first call;
    // any thread. Throws what working it out throws, and tries again at the
    // next call.
    const std::string& searchablePDFVersion() const;

    // The lines of each page number; of two pages with one number the first
    // one's.
    std::map<std::int64_t, std::vector<OCRLine>> linesByPage() const;

    // The book's pages for `cacheKey`: the list a store of the book holds or
    // the last one read under the same book and key (the key changes
    // whenever the book's pages do), else the one kept in `folder` for the
    // stored page list as it is now, else the repository's. A list read
    // from the stored page list is kept in `folder` for the next open.
    // Without a key the repository's, never shared nor kept. Blocks; any
    // thread.
    static std::shared_ptr<const ReaderPageList> load(TomeletContentRepository& content, const std::string& bookId,
                                                      const std::optional<std::string>& cacheKey,
                                                      const std::optional<std::filesystem::path>& folder = std::nullopt);
    // Lets the last list read go, as a new process would start.
    static void forgetLast();

private:
    struct Version {
        std::once_flag once;
        std::string value;
    };
    // Held apart so the list stays movable.
    std::shared_ptr<Version> version_ = std::make_shared<Version>();
};

} // namespace tomelet
