#include "reader/native_reader_store.h"

namespace tomelet {

bool NativeReaderStore::isDisplayModeFallback() const { return displayMode.get() != preferredDisplayMode.get(); }
void NativeReaderStore::selectDisplayMode(ReaderDisplayMode) {}
void NativeReaderStore::updateEffectiveDisplayMode() {}
void NativeReaderStore::selectFitMode(ReaderFitMode) {}
void NativeReaderStore::updateCanvasWidth(double) {}
bool NativeReaderStore::isShowingDisplaySettings() const {
    return inspectorPanel.get() == ReaderInspectorPanel::displaySettings;
}
void NativeReaderStore::setShowingDisplaySettings(bool) {}
void NativeReaderStore::updateStructureOverlay() {}

} // namespace tomelet
