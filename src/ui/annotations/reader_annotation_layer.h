// The annotation layer over a reader window's reading area: it follows its
// page view's text selection into the annotations model, shows the selection
// menu beside it and carries out its actions, has the store draw the user's
// highlights, shows the bookmark badge of the current page, presents the
// note editor and the ask-AI sheet while the model holds a draft or a
// citation, and loads the book's annotations once per model.
//
// It adds only the menu, the badge and the two small panels as children of
// the host (the reading area holding the page view); elsewhere the area's
// clicks reach the page view untouched. Main actor only.
#pragma once

#include "platform/core/main_actor.h"
#include "platform/core/signal.h"
#include "platform/dictionary/dictionary_lookup.h"
#include "reader/native_reader_store.h"
#include "reader/pdf_page_view.h"
#include "ui/annotations/reader_ask_ai_view.h"
#include "ui/annotations/reader_note_editor.h"
#include "ui/annotations/reader_reading_popovers.h"
#include "ui/annotations/reader_selection_menu.h"
#include "ui/annotations/share_menu.h"

#include <QLabel>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;

namespace tomelet {

class ReaderPdfView;

struct ReaderAnnotationLayerServices {
    // Where the layer's tasks run; the process's main actor when null.
    MainActor* actor = nullptr;
    ShareServices share{};
    // Looks a word up; runs on a worker. The local dictionary server when empty.
    std::function<DictionaryLookupResult(const std::string& word)> lookUp{};
};

class ReaderAnnotationLayer : public QObject {
public:
    ReaderAnnotationLayer(std::shared_ptr<NativeReaderStore> store, ReaderPdfView* view, QWidget* host,
                          ReaderAnnotationLayerServices services = {});
    ~ReaderAnnotationLayer() override;

    // Clears the page view's selection, then the model's.
    void dismissSelection();

    // What is shown now, for the window and tests.
    ReaderSelectionMenu* selectionMenu() const { return menu_; }
    QLabel* bookmarkBadge() const { return badge_; }
    ReaderLookUpPopup* lookUpPopup() const { return lookUp_; }
    ReaderTranslationPopover* translationPopover() const { return translation_; }
    ReaderNoteEditor* noteEditor() const { return noteEditor_; }
    ReaderAskAIView* askAIView() const { return askAI_; }
    bool translating() const { return translating_; }
    const QString& translationText() const { return translationText_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ReaderAnnotationsModel& model() const { return store_->userAnnotations(); }
    void selectionDidChange();
    void rebuildMenu();
    void placeMenu();
    void updateBadge();
    void applyHighlights(bool onlyWhenChanged);
    void presentNoteEditor();
    void presentAskAI();
    void lookUp(const ReaderTextSelection& selection);
    void translate(const ReaderTextSelection& selection);
    void post(std::function<void()> task);

    std::shared_ptr<NativeReaderStore> store_;
    QPointer<ReaderPdfView> view_;
    QPointer<QWidget> host_;
    ReaderAnnotationLayerServices services_;
    MainActor& actor_;

    QPointer<ReaderSelectionMenu> menu_;
    QPointer<QLabel> badge_;
    QPointer<ReaderLookUpPopup> lookUp_;
    QPointer<ReaderTranslationPopover> translation_;
    QPointer<ReaderNoteEditor> noteEditor_;
    QPointer<ReaderAskAIView> askAI_;
    bool translating_ = false;
    QString translationText_;
    std::vector<AnnotationHighlight> drawnHighlights_;
    bool hadDocument_ = false;

    PdfPageView::ObserverToken selectionToken_;
    std::vector<Connection> connections_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace tomelet
