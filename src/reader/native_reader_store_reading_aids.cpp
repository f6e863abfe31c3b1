// The reader store's reading aids: the paragraphs read aloud and stepped
// through (the DoclingDocument's reading order or the PDF's text layer), the
// reading ruler with its stored settings kept in step across windows, and
// the reading marks the page view draws.
#include "reader/native_reader_store.h"

#include <algorithm>

namespace tomelet {

namespace {

bool contains(const std::vector<std::int64_t>& pages, std::int64_t page) {
    return std::find(pages.begin(), pages.end(), page) != pages.end();
}

constexpr ReaderRGB kSpeechMarkColor{0.95, 0.55, 0.2};
constexpr double kSpeechMarkOpacity = 0.35;

} // namespace

// MARK: text

std::vector<ReaderReadingParagraph> NativeReaderStore::paragraphsForPage(std::int64_t page) const {
    // The document's reading order is used for the whole book as soon as it has paragraphs. A page
    // missing from it gets an empty list, not the text layer's paragraphs.
    const auto& source = readingOrder_ && readingOrder_->hasParagraphs() ? readingOrder_->paragraphsByPage
                                                                          : pdfTextParagraphs_;
    auto it = source.find(page);
    return it == source.end() ? std::vector<ReaderReadingParagraph>{} : it->second;
}

// Calls done once paragraphs can be had, or at once if there is nothing to load: a reading order
// exists, the text is already extracted, or there is no source. Callers must therefore be ready
// for done to run before this returns.
void NativeReaderStore::loadPDFTextParagraphs(std::function<void()> done) {
    if ((readingOrder_ && readingOrder_->hasParagraphs()) || pdfTextPrepared_ || !pdfTextSource_) {
        if (done) done();
        return;
    }
    // A load is already under way: the caller joins its waiters and no second extraction starts.
    if (pdfTextLoad_) {
        if (done) pdfTextLoad_->waiters.push_back(std::move(done));
        return;
    }
    pdfTextLoad_ = std::make_shared<PDFTextLoad>();
    if (done) pdfTextLoad_->waiters.push_back(std::move(done));
    std::weak_ptr<NativeReaderStore> weak = weak_from_this();
    auto* actor = &actor_;
    // Source and page count are copied in and the stop token is passed along, so the extraction
    // reads nothing from the store on the background thread.
    services_.runInBackground([weak, actor, source = *pdfTextSource_, count = logicalPageCount_,
                     stop = pdfTextStop_.get_token()]() {
        auto paragraphs = extractPDFTextParagraphs(source, count, stop);
        actor->post([weak, paragraphs = std::move(paragraphs)]() mutable {
            auto self = weak.lock();
            if (!self) return;
            // Back on the actor. Paragraphs and flag are set before the waiters run, since those
            // look up the ruler's lines right away.
            self->pdfTextParagraphs_ = std::move(paragraphs);
            self->pdfTextPrepared_ = true;
            self->updateReadingMarks();
            // Moved out first, so the loop runs over a list of its own whatever a waiter does to
            // the shared one.
            auto waiters = std::move(self->pdfTextLoad_->waiters);
            self->pdfTextLoad_->waiters.clear();
            for (auto& waiter : waiters) waiter();
        });
    });
}

std::map<std::int64_t, std::vector<ReaderReadingParagraph>> NativeReaderStore::extractPDFTextParagraphs(
    const ReaderPDFTextSource& source, std::int64_t pageCount, std::stop_token stop) {
    std::map<std::int64_t, std::vector<ReaderReadingParagraph>> paragraphs;
    // Opens a document of its own for the background thread; if that fails the result is empty.
    auto copy = source.openDocument();
    if (!copy) return paragraphs;
    // The copy may have more or fewer pages than the logical count, so the loop keeps to the
    // smaller. Keys are logical page numbers: index 0 becomes page 1.
    const auto count = std::min<std::int64_t>(copy->pageCount(), pageCount);
    for (std::int64_t index = 0; index < count; ++index) {
        // Checked before each page, so a stop waits for one page at the most and returns what was
        // gathered so far.
        if (stop.stop_requested()) break;
        auto page = copy->page(static_cast<int>(index));
        if (!page) continue;
        paragraphs[index + 1] = ReaderReadingOrder::fromPDFText(*page, index + 1);
    }
    return paragraphs;
}

// Called when text becomes available. With the ruler off or a voice reading, only the marks need
// redrawing; otherwise the ruler gets a first line if it has none yet.
void NativeReaderStore::readingTextDidArrive() {
    if (!ruler.get().isEnabled || speechIsActive()) {
        updateReadingMarks();
        return;
    }
    prepareRulerText();
    if (!rulerLineIndex.get() && !rulerLines().empty()) rulerLineIndex.set(0);
    updateReadingMarks();
}

// The document and its resources arrive in either order: whichever comes
// last finds the text-layer extraction for an enabled ruler started.
void NativeReaderStore::prepareRulerText() {
    if (!ruler.get().isEnabled || speechIsActive() || (readingOrder_ && readingOrder_->hasParagraphs())) return;
    std::weak_ptr<NativeReaderStore> weak = weak_from_this();
    loadPDFTextParagraphs([weak] {
        auto self = weak.lock();
        // The extraction may have taken a while, so the conditions are asked again. A ruler line
        // placed meanwhile is kept, not reset to the first.
        if (!self || !self->ruler.get().isEnabled || self->rulerLineIndex.get() || self->speechIsActive()) return;
        if (!self->rulerLines().empty()) self->rulerLineIndex.set(0);
        self->updateReadingMarks();
    });
}

// MARK: ruler

std::vector<ReaderReadingLine> NativeReaderStore::rulerLines() const {
    // Joins the lines of the shown pages into one list, which is what rulerLineIndex counts in.
    // With 30 lines on the left page and 28 on the right, index 30 is the first line on the right.
    std::vector<ReaderReadingLine> lines;
    for (auto page : readerSpreadPages(currentPage.get(), logicalPageCount_, displayMode.get()))
        for (const auto& paragraph : paragraphsForPage(page))
            lines.insert(lines.end(), paragraph.lines.begin(), paragraph.lines.end());
    return lines;
}

std::optional<ReaderReadingLine> NativeReaderStore::currentRulerLine() const {
    if (!ruler.get().isEnabled) return std::nullopt;
    // The ruler follows the voice.
    if (speechIsActive()) return speech_->line.get();
    const auto index = rulerLineIndex.get();
    if (!index) return std::nullopt;
    const auto lines = rulerLines();
    // The index may date from a longer list, for instance before new text arrived; out of range
    // means no line instead of a bad access.
    if (*index < 0 || *index >= std::ssize(lines)) return std::nullopt;
    return lines[static_cast<std::size_t>(*index)];
}

// Rebuilds the marks from the spoken sentence and the ruler's line and publishes them only if they
// differ. Marks on pages not shown are left out, and without a document the list is empty.
void NativeReaderStore::updateReadingMarks() {
    const auto shown = readerSpreadPages(currentPage.get(), logicalPageCount_, displayMode.get());
    std::vector<ReaderPageMark> marks;
    if (document.get()) {
        if (const auto& spoken = speech_->sentence.get(); spoken && contains(shown, spoken->pageNumber)) {
            const auto pageIndex =
                static_cast<int>(readerDisplayPageIndex(spoken->pageNumber, logicalPageCount_, displayMode.get()));
            // One mark for each line of the sentence, so a sentence over a line break is marked on
            // both lines.
            for (const auto& line : spoken->lines)
                marks.push_back({ReaderPageMark::Kind::speech, pageIndex, line.rect, kSpeechMarkColor, kSpeechMarkOpacity});
        }
        if (auto line = currentRulerLine(); line && contains(shown, line->pageNumber)) {
            const auto& settings = ruler.get();
            marks.push_back({ReaderPageMark::Kind::ruler,
                             static_cast<int>(readerDisplayPageIndex(line->pageNumber, logicalPageCount_, displayMode.get())),
                             rulerBand(*line, settings.width), rgb(settings.color), opacity(settings.intensity)});
        }
    }
    if (marks != readingMarks.get()) readingMarks.set(std::move(marks));
}

void NativeReaderStore::updateRulerAfterPageChange() {
    // A voice reading a page no longer shown restarts at the first one shown.
    speech_->followVisiblePages(readerSpreadPages(currentPage.get(), logicalPageCount_, displayMode.get()));
    if (ruler.get().isEnabled && !speechIsActive()) {
        const auto lines = rulerLines();
        if (lines.empty()) {
            rulerLineIndex.set(std::nullopt);
        } else {
            // Stepping up past the first line turns back a page and should go on from the bottom,
            // so that turn starts at the last line. Other page changes start at the first.
            rulerLineIndex.set(rulerPlacementAfterPageTurn_ == RulerPlacement::lastLine ? std::ssize(lines) - 1 : 0);
        }
    }
    // The placement holds for one turn. Left in place, it would send the next ordinary page change
    // to the last line as well.
    rulerPlacementAfterPageTurn_.reset();
    prepareRulerText();
    updateReadingMarks();
}

// Moves within the joined lines if it can and otherwise turns the page. It does nothing while a
// voice reads, because the ruler then follows the voice.
void NativeReaderStore::moveRuler(std::int64_t n) {
    if (!ruler.get().isEnabled || speechIsActive() || n == 0) return;
    const auto lines = rulerLines();
    const auto count = std::ssize(lines);
    const auto index = rulerLineIndex.get();
    // Without a line yet, moving starts outside the list: 1 gives index 0, and -1 gives the last
    // line. With index 4, moving by 1 gives 5.
    const std::int64_t target = index ? *index + n : (n < 0 ? count + n : n - 1);
    if (target >= 0 && target < count) {
        rulerLineIndex.set(target);
        updateReadingMarks();
        return;
    }
    const auto pageCount = std::max<std::int64_t>(logicalPageCount_, 1);
    const auto current = std::clamp<std::int64_t>(currentPage.get(), 1, pageCount);
    const auto layout = displayMode.get();
    std::int64_t page = 0;
    if (layout == ReaderDisplayMode::spread) {
        // Steps by whole spreads. With pages 4 and 5 shown, back looks up the spread that holds
        // page 3 and takes its first page, while forward takes page 6, or the last page if the
        // book ends sooner.
        if (n < 0) {
            const auto before = readerSpreadPages(current, pageCount, layout).front() - 1;
            page = before < 2 ? 1 : readerSpreadPages(before, pageCount, layout).front();
        } else {
            page = std::min(readerSpreadPages(current, pageCount, layout).back() + 1, pageCount);
        }
    } else {
        page = std::clamp<std::int64_t>(current + (n < 0 ? -1 : 1), 1, pageCount);
    }
    // At either end of the book the clamped page is one already shown; the ruler then stays where
    // it is.
    if (contains(readerSpreadPages(current, pageCount, layout), page)) return;
    // Set before goToPage, because updateRulerAfterPageChange reads it during that call.
    rulerPlacementAfterPageTurn_ = n < 0 ? RulerPlacement::lastLine : RulerPlacement::firstLine;
    goToPage(page);
}

// Changes the ruler without storing it, so both the reader's own change and one read back from the
// preferences can use it.
void NativeReaderStore::applyRulerSettings(const ReaderRulerSettings& settings) {
    if (settings == ruler.get()) return;
    const bool wasEnabled = ruler.get().isEnabled;
    ruler.set(settings);
    // Only switching the ruler on goes further and puts it on the first line. A change of colour,
    // width or intensity redraws it on its present line.
    if (!settings.isEnabled || wasEnabled) {
        updateReadingMarks();
        return;
    }
    const auto lines = rulerLines();
    rulerLineIndex.set(lines.empty() ? std::nullopt : std::optional<std::int64_t>(0));
    if (!readingOrder_ || !readingOrder_->hasParagraphs()) {
        std::weak_ptr<NativeReaderStore> weak = weak_from_this();
        // The load starts in a later turn of the actor, so the ruler may be off or already placed
        // when the text comes; the callback asks again.
        actor_.post([weak] {
            auto self = weak.lock();
            if (!self) return;
            self->loadPDFTextParagraphs([weak] {
                auto self = weak.lock();
                if (!self || !self->ruler.get().isEnabled || self->rulerLineIndex.get()) return;
                if (!self->rulerLines().empty()) self->rulerLineIndex.set(0);
                self->updateReadingMarks();
            });
        });
    }
    updateReadingMarks();
}

void NativeReaderStore::setRuler(const ReaderRulerSettings& settings) {
    if (settings == ruler.get()) return;
    applyRulerSettings(settings);
    // Before the write: the change it announces is then this store's own.
    storedRuler_ = settings;
    displayPreferenceStore_->saveRulerSettings(settings);
}

void NativeReaderStore::toggleRuler() {
    auto settings = ruler.get();
    settings.isEnabled = !settings.isEnabled;
    setRuler(settings);
}

void NativeReaderStore::observeRulerPreferences() {
    // Disconnected first, so calling this again doesn't leave two observers. The stored settings
    // are applied before observing begins.
    rulerPreferencesObserver_.disconnect();
    storedRuler_ = displayPreferenceStore_->loadRulerSettings();
    applyRulerSettings(*storedRuler_);
    std::weak_ptr<NativeReaderStore> weak = weak_from_this();
    auto* actor = &actor_;
    // Settings announce a write on the writing thread.
    rulerPreferencesObserver_ = displayPreferenceStore_->observe(kReaderRulerSettingsKey, [weak, actor] {
        // On the actor's thread the change is handled at once, which lets a write from setRuler
        // find storedRuler_ already equal and stop there. From another thread it is posted to the
        // actor.
        if (actor->isCurrentThread()) {
            if (auto self = weak.lock()) self->rulerPreferencesDidChange();
            return;
        }
        actor->post([weak] {
            if (auto self = weak.lock()) self->rulerPreferencesDidChange();
        });
    });
}

void NativeReaderStore::rulerPreferencesDidChange() {
    const auto stored = displayPreferenceStore_->loadRulerSettings();
    // Compares with what was last read or written, so this store's own write and repeated notices
    // end here, while another window's change goes on to be applied.
    if (storedRuler_ == stored) return;
    storedRuler_ = stored;
    applyRulerSettings(stored);
}

std::map<std::int64_t, std::vector<NormalizedRect>> NativeReaderStore::displayedPictureRegions() const {
    std::map<std::int64_t, std::vector<NormalizedRect>> regions;
    // Picture regions are kept by logical page; the page view needs them by the index in the shown
    // layout.
    for (const auto& [page, rects] : pictureRegions.get())
        regions[readerDisplayPageIndex(page, logicalPageCount_, displayMode.get())] = rects;
    return regions;
}

} // namespace tomelet
