// The chosen and the shown layout, the fit, the display choices kept per
// book, and the structure overlay of the current page's OCR lines.
#include "reader/native_reader_store.h"

#include "reader/reader_structure_colors.h"

#include <cmath>

namespace tomelet {

namespace {

// Writes layout and fit together, so a change to either stores both. The layout saved is the
// preferred one, not the one shown: a fallback to single in a narrow window must not replace the
// reader's choice.
void saveDisplayPreferences(NativeReaderStore& store) {
    if (!store.persistsDisplayPreferences || !store.displayPreferenceStore()) return;
    ReaderBookDisplayPreferences preferences;
    preferences.layout = store.preferredDisplayMode.get();
    preferences.fit = store.fitMode.get();
    store.displayPreferenceStore()->save(preferences, store.book().id);
}

} // namespace

bool NativeReaderStore::isDisplayModeFallback() const { return displayMode.get() != preferredDisplayMode.get(); }

// A layout that the present canvas width rules out is refused before anything changes, so neither
// the preference nor the stored copy takes it.
void NativeReaderStore::selectDisplayMode(ReaderDisplayMode layout) {
    if (unavailableReason(layout, canvasWidth.get())) return;
    preferredDisplayMode.set(layout);
    saveDisplayPreferences(*this);
    updateEffectiveDisplayMode();
}

// Derives the shown layout from the preferred one and leaves the preference untouched. That is why
// widening the canvas again brings the preferred layout back.
void NativeReaderStore::updateEffectiveDisplayMode() {
    auto layout = preferredDisplayMode.get();
    if (unavailableReason(layout, canvasWidth.get())) layout = ReaderDisplayMode::single;
    applyDisplayMode(layout);
}

void NativeReaderStore::selectFitMode(ReaderFitMode fit) {
    fitMode.set(fit);
    customZoomScale.set(std::nullopt);
    // The count rises even when the same fit is chosen again, so a repeated choice still shows as
    // a change.
    fitRevision.set(fitRevision.get() + 1);
    saveDisplayPreferences(*this);
}

void NativeReaderStore::updateCanvasWidth(double width) {
    // Compares with the last accepted width, so small steps add up: from 800, a width of 800.6 is
    // ignored, but 801.2 is then taken because it is 1.2 away. The negated comparison also rejects
    // a NaN difference.
    if (!std::isfinite(width) || !(std::abs(width - canvasWidth.get()) >= 1)) return;
    canvasWidth.set(width);
    updateEffectiveDisplayMode();
}

bool NativeReaderStore::isShowingDisplaySettings() const {
    return inspectorPanel.get() == ReaderInspectorPanel::displaySettings;
}

void NativeReaderStore::setShowingDisplaySettings(bool showing) {
    if (showing) {
        // Hiding clears the panel only if it is the display settings, so a call with false leaves
        // another open panel alone.
        inspectorPanel.set(ReaderInspectorPanel::displaySettings);
    } else if (isShowingDisplaySettings()) {
        inspectorPanel.set(std::nullopt);
    }
}

void NativeReaderStore::updateStructureOverlay() {
    // The pairs remember the page that got each annotation, since by now the current page or
    // layout may be another one.
    for (const auto& [page, annotation] : structureAnnotations_) page->removeAnnotation(annotation);
    structureAnnotations_.clear();

    const auto& doc = document.get();
    const auto record = doc && structureOverlayEnabled ? readerPage() : std::nullopt;
    const auto page = record ? doc->page(static_cast<int>(
                                   readerDisplayPageIndex(currentPage.get(), logicalPageCount_, displayMode.get())))
                             : nullptr;
    if (page) {
        const auto box = page->mediaBox();
        for (const auto& line : record->ocr.lines) {
            if (!(line.width > 0) || !(line.height > 0)) continue;
            const auto colour = structureRoleColor(line);
            auto annotation = std::make_shared<ReaderPageAnnotation>();
            annotation->kind = ReaderPageAnnotation::Kind::square;
            // OCR boxes are fractions of the page. With a media box starting at x 10 and 600 wide,
            // a line at 0.1 with width 0.5 starts at 70 and is 300 wide.
            annotation->bounds = {box.x + line.x * box.width, box.y + line.y * box.height, line.width * box.width,
                                  line.height * box.height};
            annotation->borderWidth = 1.4;
            annotation->color = {colour.red, colour.green, colour.blue, 0.92};
            annotation->interiorColor = ReaderRGBA{colour.red, colour.green, colour.blue, 0.1};
            page->addAnnotation(annotation);
            structureAnnotations_.emplace_back(page, std::move(annotation));
        }
    }
    // Raised even if nothing was drawn, because the removal above may have changed a page.
    annotationRevision.set(annotationRevision.get() + 1);
}

} // namespace tomelet
