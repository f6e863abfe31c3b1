// The character boxes of a book's recognised pages, set aside on disk while
// the book is processed. A page's boxes are most of its recognised bytes
// (tens of kilobytes a page against a few for its lines' text and boxes), and
// only the last steps read them: the page manifest, the page-layout input of
// each page and the enriched document. Held in memory they would grow with the
// book; set aside as each page is read, an import holds the boxes of the pages
// in flight only, and each later step reads a page's back as it comes to it.
//
// One file a page in a work folder of its own (0700, removed with the object;
// a process that was killed leaves it to the sweep of abandoned work folders).
// A page whose boxes could not be written keeps them in memory, and a page
// never set aside is handed back as it is: restoring is always safe to ask.
#pragma once

#include "model/ocr_page.h"
#include "platform/core/files.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <set>
#include <vector>

namespace tomelet {

class PageCharacterBoxes {
public:
    // Makes the folder; throws the file error when it can't be made.
    PageCharacterBoxes();
    PageCharacterBoxes(const PageCharacterBoxes&) = delete;
    PageCharacterBoxes& operator=(const PageCharacterBoxes&) = delete;

    // Writes the boxes of `lines` for page `pageNumber` and empties them in
    // `lines`; whether they were set aside (when not, `lines` is unchanged).
    // Safe to call from several threads at once for different pages. Never fails.
    bool setAside(std::int64_t pageNumber, std::vector<OCRLine>& lines) noexcept;
    // Gives the lines of a page set aside their boxes back, exactly as they
    // were; lines of a page never set aside are left as they are. Throws the
    // file error when the page's file can't be read or is not of these lines.
    void restore(std::int64_t pageNumber, std::vector<OCRLine>& lines) const;
    // The page with its boxes back, leaving `page` as it is.
    AppleOCRPage restored(const AppleOCRPage& page) const;

    // The pages set aside, by number.
    std::set<std::int64_t> pages() const;
    const std::filesystem::path& folder() const { return folder_.path(); }

private:
    std::filesystem::path fileOf(std::int64_t pageNumber) const;

    files::WorkFolder folder_;
    mutable std::mutex mutex_;
    std::set<std::int64_t> pages_;
};

} // namespace tomelet
