/*
 * Ties the annotations model to the widgets drawn over the reading area. The page view's selection
 * goes into the model, and the model's signals then build the menu, the badge, the note editor and
 * the ask-AI sheet; a menu action changes the model or posts a task that does, and the widgets
 * follow from the signals. Slow or deferred work holds the store, the model or the popup weakly,
 * since the window may close before it runs. Each widget is kept in a QPointer, which turns null
 * when the widget is deleted elsewhere.
 */
#include "ui/annotations/reader_annotation_layer.h"

#include "annotations/reader_note_drafts.h"
#include "annotations/reader_selection_menu_placement.h"
#include "platform/core/worker_pool.h"
#include "reader/reader_pdf_document_page_source.h"
#include "reader/reader_system_colors.h"
#include "ui/annotations/annotation_texts.h"
#include "ui/annotations/plain_text_clipboard.h"
#include "ui/annotations/reader_ask_ai_view.h"
#include "ui/annotations/reader_note_editor.h"
#include "ui/annotations/reader_reading_popovers.h"
#include "ui/annotations/reader_selection_menu.h"
#include "ui/qt/accessibility.h"
#include "ui/qt/reader_icon.h"
#include "ui/reader/reader_pdf_view.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QLabel>

#include <cmath>

namespace tomelet {

namespace {

// The badge's distance from the area's trailing edge.
constexpr int kBadgeTrailingPadding = 18;
constexpr int kBadgeSide = 22;

QColor systemRed() { return QColor::fromRgbF(kReaderSystemRed.red, kReaderSystemRed.green, kReaderSystemRed.blue); }

} // namespace

ReaderAnnotationLayer::ReaderAnnotationLayer(std::shared_ptr<NativeReaderStore> store, ReaderPdfView* view,
                                             QWidget* host, ReaderAnnotationLayerServices services)
    : QObject(host), store_(std::move(store)), view_(view), host_(host), services_(std::move(services)),
      actor_(services_.actor ? *services_.actor : MainActor::shared()) {
    // An empty function would throw when called on the worker, so the default is filled in before
    // any look-up can start.
    if (!services_.lookUp) services_.lookUp = [](const std::string& word) { return DictionaryLookup().define(word); };
    // The host's resizes arrive through eventFilter, which places the menu, the badge and the
    // translation again.
    host_->installEventFilter(this);
    if (view_) selectionToken_ = view_->observeSelectionChanged([this] { selectionDidChange(); });

    auto& annotations = model();
    connections_.push_back(store_->currentPage.changed.connect([this] {
        // A page turn hides the menu; the page view keeps its own selection.
        model().setSelection(std::nullopt);
        updateBadge();
    }));
    connections_.push_back(store_->document.changed.connect([this] {
        const bool has = store_->document.get() != nullptr;
        // Only a document arriving or leaving counts here; other change signals would repeat the
        // same drawing.
        if (has == hadDocument_) return;
        hadDocument_ = has;
        applyHighlights(false);
    }));
    connections_.push_back(annotations.selectionChanged.connect([this] { rebuildMenu(); }));
    connections_.push_back(annotations.snapshotChanged.connect([this] {
        applyHighlights(true);
        updateBadge();
        // The highlight under the selection may have come or gone.
        if (model().selection()) rebuildMenu();
    }));
    connections_.push_back(annotations.noteDraftChanged.connect([this] { presentNoteEditor(); }));
    connections_.push_back(annotations.aiCitationChanged.connect([this] { presentAskAI(); }));

    hadDocument_ = store_->document.get() != nullptr;
    // Signals sent before the connections were made are lost, so the state the model already holds
    // is shown once by hand.
    applyHighlights(false);
    updateBadge();
    rebuildMenu();
    presentNoteEditor();
    presentAskAI();
    // Once per model: the stored annotations first, then a sync.
    annotations.loadIfNeeded();
}

ReaderAnnotationLayer::~ReaderAnnotationLayer() {
    *alive_ = false;
    // The observer and the connections go before the widgets, so no signal can rebuild a menu or a
    // sheet while the layer is being taken down.
    selectionToken_.reset();
    connections_.clear();
    delete menu_;
    delete badge_;
    delete lookUp_;
    delete translation_;
    delete noteEditor_;
    delete askAI_;
}

void ReaderAnnotationLayer::post(std::function<void()> task) { actor_.post(std::move(task)); }

// Copies the page view's selection into the model; the menu then follows through selectionChanged.
// An empty result is passed on too, which takes the menu away.
void ReaderAnnotationLayer::selectionDidChange() {
    if (!view_) return;
    // Only a selection in this store's own document counts.
    const auto* source = dynamic_cast<const ReaderPDFDocumentPageSource*>(view_->document().get());
    const auto viewDocument = source ? source->readerDocument() : nullptr;
    if (viewDocument != store_->document.get()) return;
    auto selection = store_->textSelection(*view_);
    if (selection && host_) {
        // The page view reports its viewport's coordinates; the menu lives in the host's.
        const QPoint offset = view_->viewport()->mapTo(host_.data(), QPoint(0, 0));
        // With the viewport at (12, 40) in the host, an anchor at (100, 60) becomes (112, 100).
        selection->anchor.x += offset.x();
        selection->anchor.y += offset.y();
    }
    model().setSelection(std::move(selection));
}

void ReaderAnnotationLayer::dismissSelection() {
    if (view_) view_->clearSelection();
    model().setSelection(std::nullopt);
}

// Replaces the menu rather than updating it, because its colour, its delete item and its actions
// all depend on the selection and on the highlight already there. Without a selection the old menu
// just goes.
void ReaderAnnotationLayer::rebuildMenu() {
    if (menu_) {
        menu_->hide();
        // Deleted later, not now: a menu action calls dismissSelection, which can lead here while
        // the menu is still running its own handler.
        menu_->deleteLater();
        menu_ = nullptr;
    }
    const auto& current = model().selection();
    if (!current || !host_) return;

    // Every action works on these copies, whatever happens to the selection.
    const ReaderTextSelection selection = *current;
    // The highlight already under the selection, if there is one, decides whether a colour
    // recolours or adds, and whether the menu is told of a current colour.
    const auto existing = store_->existingHighlight(selection, model().highlights(selection.pageNumber));
    const ReaderCitation citation = store_->citation(selection);
    std::weak_ptr<NativeReaderStore> weakStore = store_;
    std::weak_ptr<ReaderAnnotationsModel> weakModel = model().weak_from_this();

    ReaderSelectionMenuActions actions;
    actions.highlight = [this, weakStore, weakModel, selection, existing](HighlightColor color) {
        // Posted, so the change runs after the menu has gone; the weak pointers make it a no-op
        // once the window's store or model is freed.
        post([weakStore, weakModel, selection, existing, color] {
            auto store = weakStore.lock();
            auto annotations = weakModel.lock();
            if (!store || !annotations) return;
            if (existing) {
                annotations->recolorHighlight(*existing, color);
            } else if (auto body = store->highlightBody(selection, color)) {
                annotations->addHighlight(*body);
            }
        });
        dismissSelection();
    };
    actions.addNote = [this, selection, existing, citation] {
        // A note needs a highlight to hang on: either the existing one, whose latest note is
        // fetched, or a yellow body prepared here. Only one of the two values is ever filled.
        const auto yellow = existing ? std::nullopt : store_->highlightBody(selection, HighlightColor::yellow);
        const auto latest = existing ? model().latestNote(existing->id) : std::nullopt;
        // Set at once, not posted; the editor opens through noteDraftChanged.
        model().setNoteDraft(noteDraftForSelection(selection, existing, citation, yellow, latest));
        dismissSelection();
    };
    actions.copy = [this, citation] {
        copyPlainText(QString::fromStdString(citation.quotationText()));
        dismissSelection();
    };
    actions.lookUp = [this, selection] { lookUp(selection); };
    actions.translate = [this, selection] { translate(selection); };
    actions.askAI = [this, citation] {
        model().setAICitation(citation);
        dismissSelection();
    };
    actions.deleteHighlight = [this, weakModel, existing] {
        if (existing) {
            // Only the id is captured, as that is enough to find the highlight when the task runs.
            post([weakModel, id = existing->id] {
                if (auto annotations = weakModel.lock()) annotations->deleteHighlight(id);
            });
        }
        dismissSelection();
    };

    menu_ = new ReaderSelectionMenu(existing ? std::optional(existing->color) : std::nullopt,
                                    QString::fromStdString(citation.quotationText()), std::move(actions),
                                    services_.share, host_);
    placeMenu();
    menu_->show();
    menu_->raise();
}

void ReaderAnnotationLayer::placeMenu() {
    const auto& selection = model().selection();
    if (!menu_ || !host_ || !selection) return;
    const auto centre = selectionMenuCenter(selection->anchor, host_->width(), host_->height());
    const QSize size = menu_->sizeHint();
    menu_->resize(size);
    // The rule keeps a menu of up to 396 points inside the area; the wider one
    // (with its delete item) is pushed back inside rather than cut off.
    int left = static_cast<int>(std::lround(centre.x - size.width() / 2.0));
    // In a host 500 wide, a menu 420 wide centred at 300 would start at 90 and is pulled back to
    // 80; centred at 200 it would start at -10 and is moved to 0. A menu wider than the host
    // starts at 0, since the outer max wins.
    left = std::max(0, std::min(left, host_->width() - size.width()));
    menu_->move(left, static_cast<int>(std::lround(centre.y - size.height() / 2.0)));
}

// Made on the first bookmarked page, then hidden and shown again. Also called on a resize, because
// the place depends on the host's width.
void ReaderAnnotationLayer::updateBadge() {
    if (!host_) return;
    const bool bookmarked = model().bookmark(store_->currentPage.get()).has_value();
    if (!bookmarked) {
        if (badge_) badge_->hide();
        return;
    }
    if (!badge_) {
        badge_ = new QLabel(host_);
        setAccessibility(badge_, QStringLiteral("reader-page-bookmarked"),
                         annotationText("このページにブックマークがあります"));
        badge_->setPixmap(readerIcon(QStringLiteral("bookmark.fill"), systemRed())
                              .pixmap(QSize(kBadgeSide, kBadgeSide), host_->devicePixelRatioF()));
        badge_->setFixedSize(kBadgeSide, kBadgeSide + 2);
        // Clicks on the badge go through to the page below it.
        badge_->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* shadow = new QGraphicsDropShadowEffect(badge_);
        shadow->setColor(QColor::fromRgbF(0, 0, 0, 0.25f));
        shadow->setBlurRadius(4);
        shadow->setOffset(0, 1);
        badge_->setGraphicsEffect(shadow);
    }
    // In a host 800 wide the badge starts at 800 - 18 - 22 = 760, flush with the top.
    badge_->move(host_->width() - kBadgeTrailingPadding - badge_->width(), 0);
    badge_->show();
    badge_->raise();
}

void ReaderAnnotationLayer::applyHighlights(bool onlyWhenChanged) {
    const auto& highlights = model().snapshot().highlights;
    // A snapshot also changes when only bookmarks or notes do; comparing with what was last drawn
    // spares the store a redraw then. A change of document passes false, as equal highlights must
    // still be drawn.
    if (onlyWhenChanged && highlights == drawnHighlights_) return;
    drawnHighlights_ = highlights;
    store_->applyUserHighlights(highlights);
}

// Brings the sheet in line with the model's draft: closes one that belongs to another draft, then
// opens one if a draft is left without a sheet. A draft with the same id leaves the open editor,
// and what has been typed in it, alone.
void ReaderAnnotationLayer::presentNoteEditor() {
    const auto& draft = model().noteDraft();
    if (noteEditor_ && (!draft || draft->id != noteEditor_->draft().id)) {
        // The draft was withdrawn or replaced: the sheet goes without saving.
        auto* old = noteEditor_.data();
        noteEditor_ = nullptr;
        // Disconnected before the reject, so the finished handler below doesn't run for a sheet
        // the model has already moved on from.
        old->disconnect(this);
        old->reject();
    }
    if (!draft || noteEditor_ || !host_) return;
    std::weak_ptr<ReaderAnnotationsModel> weakModel = model().weak_from_this();
    auto save = [this, weakModel](ReaderNoteDraft edited) {
        post([weakModel, edited = std::move(edited)] {
            if (auto annotations = weakModel.lock()) annotations->saveNote(edited);
        });
    };
    noteEditor_ = new ReaderNoteEditor(*draft, QString::fromStdString(store_->pageLabel(draft->pageNumber)),
                                       std::move(save), host_->window());
    noteEditor_->setAttribute(Qt::WA_DeleteOnClose);
    noteEditor_->setWindowModality(Qt::WindowModal);
    const std::string id = draft->id;
    connect(noteEditor_, &QDialog::finished, this, [this, id] {
        noteEditor_ = nullptr;
        // Clears only the draft this sheet was opened for. The member is set to null first, so the
        // noteDraftChanged that follows finds no sheet to close.
        if (model().noteDraft() && model().noteDraft()->id == id) model().setNoteDraft(std::nullopt);
    });
    noteEditor_->show();
}

void ReaderAnnotationLayer::presentAskAI() {
    const auto& citation = model().aiCitation();
    if (askAI_ && (!citation || !(*citation == askAI_->citation()))) {
        auto* old = askAI_.data();
        askAI_ = nullptr;
        // Without this the old sheet's finished handler would clear the new citation that replaced
        // it.
        old->disconnect(this);
        old->reject();
    }
    if (!citation || askAI_ || !host_) return;
    askAI_ = new ReaderAskAIView(*citation, services_.share, host_->window());
    askAI_->setAttribute(Qt::WA_DeleteOnClose);
    askAI_->setWindowModality(Qt::WindowModal);
    connect(askAI_, &QDialog::finished, this, [this] {
        askAI_ = nullptr;
        model().setAICitation(std::nullopt);
    });
    askAI_->show();
}

void ReaderAnnotationLayer::lookUp(const ReaderTextSelection& selection) {
    if (!view_ || !host_) return;
    if (lookUp_) lookUp_->deleteLater();
    lookUp_ = new ReaderLookUpPopup(QString::fromStdString(selection.text), host_);
    // At the selection's bottom-left corner, kept inside the area.
    const auto& a = selection.anchor;
    // The inner max keeps the upper bound from falling below 0, which std::clamp requires: a popup
    // 300 wide in a host 200 wide gets the range 0 to 0.
    const int x = std::clamp(static_cast<int>(a.x), 0, std::max(0, host_->width() - lookUp_->width()));
    const int y = std::clamp(static_cast<int>(a.y + a.height), 0, std::max(0, host_->height() - lookUp_->height()));
    lookUp_->move(x, y);
    lookUp_->show();
    lookUp_->raise();

    // The look-up waits on a socket: off the main actor, answered back on it.
    std::weak_ptr<bool> alive = alive_;
    // Tied to this popup and not to the member, so a late answer for an earlier word can't appear
    // in the popup of a newer one.
    QPointer<ReaderLookUpPopup> popup = lookUp_;
    auto* actor = &actor_;
    auto define = services_.lookUp;
    auto answer = [alive, popup](DictionaryLookupResult result) {
        if (alive.lock() && popup) popup->setResult(result);
    };
    // The worker gets copies of the function and the word and a plain pointer to the actor, never
    // the layer itself, so the layer may go while the look-up waits.
    spawnDetached([define, word = selection.text, actor, answer]() mutable {
        auto result = define(word);
        actor->post([answer, result = std::move(result)] { answer(result); });
    });
}

void ReaderAnnotationLayer::translate(const ReaderTextSelection& selection) {
    if (!host_) return;
    translationText_ = QString::fromStdString(selection.text);
    translating_ = true;
    if (translation_) {
        translation_->hide();
        translation_->deleteLater();
    }
    translation_ = new ReaderTranslationPopover(translationText_, [this] { translating_ = false; }, host_);
    translation_->place();
    translation_->show();
}

// Watches without consuming: the resize still reaches the host. placeMenu returns early when no
// menu is shown.
bool ReaderAnnotationLayer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == host_ && event->type() == QEvent::Resize) {
        placeMenu();
        updateBadge();
        if (translation_) translation_->place();
    }
    return QObject::eventFilter(watched, event);
}

} // namespace tomelet
