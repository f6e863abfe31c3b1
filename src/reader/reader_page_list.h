// A book's stored page list as the reader opens it, with what every open
// derives from it: the version that names its searchable PDF and the figures
// its captions give. Read once per book and cache key and shared by the
// book's reader stores: a 1,000-page book's list of 40,000 recognised lines
// with their million character boxes took seconds to read, and a window
// opened again would otherwise pay it each time.
// An open holds each page's lines without their characters (what the sizes,
// the texts, the reading order and the search index's check need) and each
// page's characters packed apart; a page's characters are read when that
// page is asked for whole (the page shown, a search without an index, a
// searchable PDF built from the pages).
// The version is worked out when first asked for, not as the list is read:
// an open waits for it only when there is a searchable PDF to check against
// it, and it is a digest of every page whole.
#pragma once

#include "model/book_figure.h"
#include "model/ocr_page.h"
#include "model/reader_page.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tomelet {

class TomeletContentRepository;

class ReaderPageList {
public:
    // Whole pages held in memory.
    explicit ReaderPageList(std::vector<ReaderPage> pages);
    // Pages without their lines' characters, each page's characters packed
    // (ReaderPageCharacters) in `characters`, whose bytes `holder` keeps.
    ReaderPageList(std::vector<ReaderPage> outlines, std::vector<std::string_view> characters,
                   std::shared_ptr<const void> holder);
    // A list read back with the caption figures found when it was first
    // read, and its version when it was known then (else empty).
    ReaderPageList(std::vector<ReaderPage> outlines, std::vector<std::string_view> characters,
                   std::shared_ptr<const void> holder, std::string searchablePDFVersion,
                   std::vector<BookFigure> captionFigures);

    std::vector<BookFigure> captionFigures;

    // Every page as stored, its lines without their characters.
    const std::vector<ReaderPage>& outlines() const { return state_->outlines; }
    std::size_t size() const { return state_->outlines.size(); }
    bool empty() const { return state_->outlines.empty(); }
    // Page `index` whole, read when first asked for and held from then on;
    // any thread. A page whose characters don't read comes without them.
    std::shared_ptr<const ReaderPage> page(std::size_t index) const;
    // The first page numbered `pageNumber`, whole; none without one.
    std::shared_ptr<const ReaderPage> pageNumbered(std::int64_t pageNumber) const;
    // Every page whole, those not held read for the call only.
    std::vector<ReaderPage> wholePages() const;
    // Page `index`'s characters packed.
    std::string_view packedCharacters(std::size_t index) const { return state_->characters[index]; }
    const std::vector<std::string_view>& packedCharacters() const { return state_->characters; }

    // The version naming the searchable PDF built from these pages (see
    // searchablePDFVersion() of the pages), worked out at the first call;
    // any thread. Throws what working it out throws, and tries again at the
    // next call.
    const std::string& searchablePDFVersion() const;
    // The version when it is known already, else empty.
    std::string knownSearchablePDFVersion() const;

    // The lines of each page number, without their characters; of two pages
    // with one number the first one's.
    std::map<std::int64_t, std::vector<OCRLine>> linesByPage() const;

    // The book's pages for `cacheKey`: the list a store of the book holds or
    // the last one read under the same book and key (the key changes
    // whenever the book's pages do), else the one kept in `folder` for the
    // stored page list as it is now, else the repository's. A list read
    // from the stored page list is kept in `folder` for the next open, and
    // kept again with its version once that is worked out.
    // Without a key the repository's, never shared nor kept. Blocks; any
    // thread.
    static std::shared_ptr<const ReaderPageList> load(TomeletContentRepository& content, const std::string& bookId,
                                                      const std::optional<std::string>& cacheKey,
                                                      const std::optional<std::filesystem::path>& folder = std::nullopt);
    // Lets the last list read go, as a new process would start.
    static void forgetLast();

private:
    // Held apart so the list stays movable.
    struct State {
        std::vector<ReaderPage> outlines;
        std::vector<std::string_view> characters;
        std::shared_ptr<const void> holder;
        std::mutex mutex;
        std::vector<std::shared_ptr<const ReaderPage>> whole;
        std::once_flag versionOnce;
        std::string version;
        std::atomic<bool> versionKnown = false;
        // Called once the version is worked out, when set before.
        std::function<void(const std::string&)> versionWorkedOut;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace tomelet
