/*
 * Builds page lists from three sources and fills in their costly parts on demand. load() tries the
 * kept list file, then the stored page list, then the repository, and a list that came from the
 * stored page list is written out by a detached task. Each constructor leaves one block of packed
 * characters and one empty slot for a whole page per outline, so a single index serves all three.
 * The shared state lets detached writes outlive the list; its mutex guards the slots, while
 * outlines and blocks don't change once built and are read without it.
 */
#include "reader/reader_page_list.h"

#include "figures/detect/book_figure_detector.h"
#include "library/tomelet_content_repository.h"
#include "offline/reader_page_characters.h"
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

// Views of the blocks `held` keeps (it never changes, so they stay put).
std::vector<std::string_view> viewsOf(const std::vector<std::string>& held) {
    // Short strings keep their bytes inside the string object, so the views hold only while the
    // vector itself stays where it is. Callers therefore keep it behind a shared pointer and move
    // that pointer, not the vector.
    return std::vector<std::string_view>(held.begin(), held.end());
}

} // namespace

ReaderPageList::ReaderPageList(std::vector<ReaderPage> pages) {
    auto blocks = std::make_shared<std::vector<std::string>>();
    blocks->reserve(pages.size());
    for (auto& page : pages) {
        // Packing has to come before the next line empties the characters it reads.
        blocks->push_back(ReaderPageCharacters::encode(page.ocr.lines));
        for (auto& line : page.ocr.lines) line.characters = {};
    }
    state_->characters = viewsOf(*blocks);
    state_->holder = std::move(blocks);
    state_->outlines = std::move(pages);
    state_->whole.resize(state_->outlines.size());
    captionFigures = BookFigureDetector::captionMatchesInPages(state_->outlines);
}

ReaderPageList::ReaderPageList(std::vector<ReaderPage> outlines, std::vector<std::string_view> characters,
                               std::shared_ptr<const void> holder) {
    // Must run before outlines is moved from, while its size is still the page count. A page
    // without a block gets an empty view and surplus blocks are dropped: 3 outlines with 2 blocks
    // end with 3 views, the last one empty.
    characters.resize(outlines.size());
    state_->outlines = std::move(outlines);
    state_->characters = std::move(characters);
    state_->holder = std::move(holder);
    state_->whole.resize(state_->outlines.size());
    captionFigures = BookFigureDetector::captionMatchesInPages(state_->outlines);
}

ReaderPageList::ReaderPageList(std::vector<ReaderPage> outlines, std::vector<std::string_view> characters,
                               std::shared_ptr<const void> holder, std::string version,
                               std::vector<BookFigure> captions)
    : captionFigures(std::move(captions)) {
    characters.resize(outlines.size());
    state_->outlines = std::move(outlines);
    state_->characters = std::move(characters);
    state_->holder = std::move(holder);
    state_->whole.resize(state_->outlines.size());
    // With the version marked known, searchablePDFVersion() returns it without decoding a page. An
    // empty one leaves it to be worked out at the first call.
    if (!version.empty()) {
        state_->version = std::move(version);
        state_->versionKnown = true;
    }
}

std::shared_ptr<const ReaderPage> ReaderPageList::page(std::size_t index) const {
    auto& s = *state_;
    {
        std::lock_guard lock(s.mutex);
        // at() throws for an index past the last page, so the unchecked accesses below are reached
        // only with a valid one.
        if (s.whole.at(index)) return s.whole[index];
    }
    // Decoded outside the lock, so a slow page doesn't hold up threads asking for others. Two
    // threads may decode the same page at once; the first to store it wins and both return that
    // copy.
    auto whole = std::make_shared<ReaderPage>(s.outlines[index]);
    ReaderPageCharacters::decodeInto(s.characters[index], whole->ocr.lines);
    std::lock_guard lock(s.mutex);
    if (!s.whole[index]) s.whole[index] = std::move(whole);
    return s.whole[index];
}

std::shared_ptr<const ReaderPage> ReaderPageList::pageNumbered(std::int64_t pageNumber) const {
    const auto& all = outlines();
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i].pageNumber == pageNumber) return page(i);
    return nullptr;
}

// Pages decoded here are not put into the slots, so working out a version doesn't leave the whole
// book's characters in memory.
std::vector<ReaderPage> ReaderPageList::wholePages() const {
    auto& s = *state_;
    std::vector<ReaderPage> pages;
    pages.reserve(s.outlines.size());
    for (std::size_t i = 0; i < s.outlines.size(); ++i) {
        std::shared_ptr<const ReaderPage> held;
        {
            // The lock covers only the copy of the pointer; the page it points to is const and can
            // be copied without it.
            std::lock_guard lock(s.mutex);
            held = s.whole[i];
        }
        if (held) {
            pages.push_back(*held);
        } else {
            pages.push_back(s.outlines[i]);
            ReaderPageCharacters::decodeInto(s.characters[i], pages.back().ocr.lines);
        }
    }
    return pages;
}

const std::string& ReaderPageList::searchablePDFVersion() const {
    auto& s = *state_;
    std::call_once(s.versionOnce, [&] {
        if (s.versionKnown) return;
        // The qualifier is needed: inside the class the plain name means this method, which takes
        // no pages. If this throws, the once flag stays unset and the next caller runs the block
        // again.
        s.version = tomelet::searchablePDFVersion(wholePages());
        // Set only after the version is in place, since knownSearchablePDFVersion() reads the
        // string without a lock as soon as it sees this flag.
        s.versionKnown = true;
        std::function<void(const std::string&)> workedOut;
        {
            std::lock_guard lock(s.mutex);
            // Moved out so that it runs once and what it captured is released afterwards; it is
            // called with the mutex free.
            workedOut = std::move(s.versionWorkedOut);
        }
        if (workedOut) workedOut(s.version);
    });
    return s.version;
}

std::string ReaderPageList::knownSearchablePDFVersion() const {
    return state_->versionKnown ? state_->version : std::string();
}

std::map<std::int64_t, std::vector<OCRLine>> ReaderPageList::linesByPage() const {
    std::map<std::int64_t, std::vector<OCRLine>> lines;
    // emplace leaves an existing entry alone, which is what lets the first of two pages with one
    // number win.
    for (const auto& page : outlines()) lines.emplace(page.pageNumber, page.ocr.lines);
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
    std::optional<FileIdentity> keepFor;
    // Once a list kept without its version has it, it is kept again with it:
    // the open after a restart of a book with a searchable PDF needs it.
    const auto keepAgainWithItsVersion = [&](ReaderPageList& list, const FileIdentity& identity) {
        if (!folder) return;
        // The callback is stored in the state itself, so a strong pointer here would be a cycle
        // that keeps the state alive until the version is asked for.
        std::weak_ptr<State> weak = list.state_;
        list.state_->versionWorkedOut = [weak, folder = *folder, key = *cacheKey, identity,
                                         captions = list.captionFigures](const std::string& version) {
            auto state = weak.lock();
            if (!state) return;
            // The task holds the state strongly: the character views it writes point into bytes
            // that the state's holder keeps.
            spawnDetached([state, folder, key, identity, captions, version] {
                try {
                    ReaderPageListFile::write(folder, key, identity, version, state->outlines, state->characters,
                                              captions);
                } catch (...) {
                }
            });
        };
    };
    const auto read = [&] {
        // Taken before anything is read, so it can be compared again afterwards.
        const auto identity = currentFileIdentity(storedFile);
        if (folder && identity) {
            if (auto kept = ReaderPageListFile::read(*folder, *cacheKey, *identity)) {
                ReaderPageList list(std::move(kept->outlines), std::move(kept->characters), std::move(kept->holder),
                                    std::move(kept->searchablePDFVersion), std::move(kept->captionFigures));
                // A list that already has its version never reaches the point where the callback
                // is called, so it gets none.
                if (!list.state_->versionKnown) keepAgainWithItsVersion(list, *identity);
                return list;
            }
        }
        if (identity) {
            if (auto stored = cache.loadPageOutlines(bookId, cacheKey)) {
                // If the file was replaced during the read, the pages may belong to either version
                // of it. Keeping them under one identity could serve old pages as current, so such
                // a list is used but not kept.
                const bool same = currentFileIdentity(storedFile) == identity;
                if (same) keepFor = identity;
                auto blocks = std::make_shared<const std::vector<std::string>>(std::move(stored->characters));
                // blocks is copied, not moved: the order in which arguments are evaluated is not
                // fixed, and viewsOf(*blocks) still needs it.
                ReaderPageList list(std::move(stored->pages), viewsOf(*blocks), blocks);
                if (same) keepAgainWithItsVersion(list, *identity);
                return list;
            }
        }
        // keepFor stays unset on this path, so a list from the repository is not written to the
        // folder.
        return ReaderPageList(content.pages(bookId, cacheKey));
    };
    // Keyed by the store it was read from too: two repositories (a test's
    // own) may hold one book under one key.
    const auto key = cache.rootURL().string() + '\n' + bookId + '\n' + *cacheKey;
    auto list = lists().get(key, read);
    if (folder && keepFor) {
        // Written aside: the open doesn't wait for it, and one that fails
        // only means the next open reads the stored file again. Its
        // characters are copied as they are, never read.
        spawnDetached([list, folder = *folder, key = *cacheKey, identity = *keepFor] {
            try {
                ReaderPageListFile::write(folder, key, identity, list->knownSearchablePDFVersion(), list->outlines(),
                                          list->packedCharacters(), list->captionFigures);
            } catch (...) {
            }
        });
    }
    return list;
}

void ReaderPageList::forgetLast() { lists().forgetLast(); }

} // namespace tomelet
