/*
 * Connects a reader view to its annotation features: toolbar actions, menu commands, the notebook
 * panel and the layer over the pages. All of them work on the view's shared store, and both
 * toggles go through one ReaderAnnotationCommands.
 */
#include "ui/annotations/reader_window_annotations.h"

#include "ui/reader/reader_overlay_host.h"
#include "ui/reader/reader_pdf_view.h"
#include "ui/reader/reader_view.h"

#include <QAction>
#include <QLabel>

namespace tomelet {

ReaderWindowAnnotations* ReaderWindowAnnotations::mount(ReaderView& view, ReaderWindowAnnotationServices services) {
    // The view becomes the QObject parent and owns the result, so the caller must not delete it.
    return new ReaderWindowAnnotations(view, std::move(services));
}

ReaderWindowAnnotations::ReaderWindowAnnotations(ReaderView& view, ReaderWindowAnnotationServices services)
    : QObject(&view), store_(view.sharedStore()), services_(std::move(services)) {
    MainActor& actor = view.actor();
    // Only a null actor is filled in, so one supplied by the caller stays in use.
    if (!services_.layer.actor) services_.layer.actor = &actor;
    if (!services_.notebook.actor) services_.notebook.actor = &actor;
    commands_ = std::make_unique<ReaderAnnotationCommands>(store_, &actor);

    auto* commands = commands_.get();
    bookmarkAction_ = makeBookmarkToggleAction(store_, [commands] { commands->toggleBookmark(); }, this);
    notebookAction_ = makeNotebookToggleAction([commands] { commands->toggleNotebook(); }, this);
    // The menu bar's bookmark and notebook commands go through the same pair.
    view.setAnnotationCommands([commands] { commands->toggleBookmark(); }, [commands] { commands->toggleNotebook(); });
    view.addToolbarEntry(kToolbarEntry, bookmarkAction_);
    view.addToolbarEntry(kToolbarEntry, notebookAction_);

    std::weak_ptr<NativeReaderStore> weak = store_;
    view.setInspectorContent(ReaderInspectorPanel::notebook, [this, weak]() -> QWidget* {
        auto close = [weak] {
            auto store = weak.lock();
            // Closing acts only while the notebook is the open panel, so it cannot dismiss another
            // one.
            if (store && store->inspectorPanel.get() == ReaderInspectorPanel::notebook) store->inspectorPanel = std::nullopt;
        };
        return new ReaderNotebookView(store_, {}, close, services_.notebook);
    });

    QPointer<ReaderView> owner(&view);
    view.whenPageViewExists([this, owner](ReaderPdfView& pageView) {
        // A repeated call keeps the existing layer instead of stacking a second one.
        if (!owner || layer_) return;
        layer_ = new ReaderAnnotationLayer(store_, &pageView, owner->readingArea(), services_.layer);
    });
}

} // namespace tomelet
