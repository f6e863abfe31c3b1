/*
 * Wires the store's and the window model's published values to widgets and dialogs. The
 * constructor builds the toolbar, shelf and status area, then connects signals to show and refresh
 * methods that read the current value and open, update or close the matching dialog. User actions
 * go the other way: a dialog's finished handler writes back to the model or store, which publishes
 * again and re-enters the same method. The nullable dialog pointers are the state that keeps this
 * loop finite, so the handlers clear them before they write back. Showing the view repeats some of
 * these checks for values set before it was connected.
 */
#include "ui/library/library_view.h"

#include "account/authentication_store.h"
#include "platform/core/localization.h"
#include "ui/library/book_context_menu.h"
#include "ui/library/collection_editor_alert.h"
#include "ui/library/library_chip_bars.h"
#include "ui/library/library_onboarding_view.h"
#include "ui/library/library_palette.h"
#include "ui/library/library_shelf_view.h"
#include "ui/library/library_toolbar.h"
#include "ui/library/processing_failure_review.h"
#include "ui/library/series_actions.h"
#include "ui/library/series_creation_alert.h"
#include "ui/library/series_detail_sheet.h"
#include "ui/qt/accessibility.h"
#include "ui/qt/appearance.h"
#include "ui/qt/destructive_confirmation.h"

#include <QDragEnterEvent>
#include <QFileDialog>
#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace tomelet {

namespace {

QString localizedText(std::string_view japanese) { return QString::fromStdString(localized(japanese)); }

// The dashed, tinted frame with its label, in front of everything while
// files are dragged over the window; it never takes the mouse.
class DropTargetOverlay final : public QWidget {
public:
    explicit DropTargetOverlay(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAccessibility(this, QStringLiteral("library-drop-target"), localizedText("PDFをドロップして本棚に追加"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The frame sits 12 pixels inside the overlay, so an 800 by 600 view gets a frame of 776
        // by 576 at (12, 12).
        const QRectF frame = QRectF(rect()).adjusted(12, 12, -12, -12);
        QColor fill = libraryPalette::accent();
        fill.setAlphaF(0.08f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(frame, 16, 16);
        QPen pen(libraryPalette::accent(), 3, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
        // Qt measures dash lengths in pen widths, so with a 3 pixel pen these values give dashes
        // of 10 pixels and gaps of 6. Changing the pen width without the divisors would rescale
        // the pattern.
        pen.setDashPattern({10.0 / 3, 6.0 / 3});
        pen.setMiterLimit(10);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // A stroke is centred on its path. Insetting by half the pen width puts the outer edge of
        // the dashes on the edge of the fill instead of 1.5 pixels outside it.
        painter.drawRoundedRect(frame.adjusted(1.5, 1.5, -1.5, -1.5), 16, 16);

        const QString label = localizedText("PDFをドロップして本棚に追加");
        const QFont font = libraryFont(LibraryTextStyle::title3, true);
        const QFontMetricsF metrics(font);
        const double icon = metrics.height();
        // The capsule holds a square icon as tall as the text, a gap of 8, the label, and a
        // padding of 16 on each side. A label 200 wide and 20 high gives 200 + 20 + 8 + 32 = 260
        // by 52; the inner rectangle is then 228 by 20, and the text starts 28 into it with
        // exactly 200 left.
        const QSizeF size(metrics.horizontalAdvance(label) + icon + 8 + 32, metrics.height() + 32);
        QRectF capsule(QPointF(0, 0), size);
        capsule.moveCenter(frame.center());
        QColor material = palette().color(QPalette::Window);
        material.setAlphaF(0.85f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(material);
        painter.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
        const QRectF inner = capsule.adjusted(16, 16, -16, -16);
        librarySymbol("arrow.down.doc", libraryPalette::primaryText())
            .paint(&painter, QRectF(inner.left(), inner.top(), icon, icon).toAlignedRect());
        painter.setPen(libraryPalette::primaryText());
        painter.setFont(font);
        painter.drawText(inner.adjusted(icon + 8, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, label);
    }
};

std::vector<QUrl> pickPDFs(QWidget* parent) {
    // The scheme list limits the dialog to local files, and both spellings of the extension are
    // given because name filters can be case-sensitive. Cancelling yields an empty list.
    const auto urls = QFileDialog::getOpenFileUrls(parent, localizedText("PDFを追加"), QUrl(),
                                                   QStringLiteral("PDF (*.pdf *.PDF)"), nullptr, {},
                                                   {QStringLiteral("file")});
    return {urls.begin(), urls.end()};
}

// A window-modal message box with the given buttons; closing it by any
// means runs `dismissed` once.
QMessageBox* windowModalBox(QWidget* parent, const QString& objectName, QMessageBox::Icon icon, const QString& title,
                            const QString& message) {
    auto* box = new QMessageBox(icon, title, title, QMessageBox::NoButton, parent);
    box->setObjectName(objectName);
    // The title can contain a book or collection name, so it is shown literally. With automatic
    // detection, a name that looks like markup would be rendered as rich text.
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(message);
    box->setWindowModality(Qt::WindowModal);
    // The box deletes itself after it closes, so a caller that stores the pointer must clear it in
    // its finished handler, which runs before the deletion.
    box->setAttribute(Qt::WA_DeleteOnClose);
    return box;
}

} // namespace

LibraryView::LibraryView(LibraryStore& store, QWidget* parent) : LibraryView(store, Dependencies{}, parent) {}

// Members are initialised in the order the class declares them. The dependencies argument has been
// moved from once deps_ exists, so the later initialisers read deps_; likewise the shelf takes
// *model_ and needs the model built first. Reordering the declarations would break this.
LibraryView::LibraryView(LibraryStore& store, Dependencies dependencies, QWidget* parent)
    : QWidget(parent), store_(store), deps_(std::move(dependencies)),
      figureQueue_(deps_.figureQueue ? *deps_.figureQueue : FigureDescriptionQueue::shared()),
      model_(std::make_unique<LibraryWindowModel>(store, deps_.model)),
      seriesActions_(std::make_unique<SeriesActions>(store, deps_.model.mainActor)), search_(new QLineEdit),
      scroll_(new QScrollArea), shelf_(new LibraryShelfView(*model_)), dropTarget_(new DropTargetOverlay(this)) {
    setObjectName(QStringLiteral("library-view"));
    setAcceptDrops(true);
    setAutoFillBackground(true);
    if (deps_.openReader.action) setReaderOpenAction(this, deps_.openReader);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // A fixed bar of tool buttons, the search field at its trailing end; the
    // window's title alone names the application.
    auto* toolbar = new QToolBar;
    toolbar->setObjectName(QStringLiteral("library-toolbar"));
    toolbar->setMovable(false);
    toolbar->setFloatable(false);
    toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // This adds its buttons to the bar while it is constructed. The spacer and the search field
    // have to follow it to end up at the trailing end.
    toolbar_ = new LibraryToolbar(*model_, figureQueue_, {deps_.authentication, deps_.authenticationMode}, toolbar, this);
    auto* spacer = new QWidget;
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar->addWidget(spacer);
    search_->setObjectName(QStringLiteral("library-search"));
    search_->setPlaceholderText(localizedText("書名、著者、本文を検索"));
    search_->setClearButtonEnabled(true);
    search_->setMinimumWidth(260);
    search_->setAccessibleName(localizedText("書名、著者、本文を検索"));
    toolbar->addWidget(search_);
    // Tab reaches the search field first, as the window opens, then the buttons.
    QWidget* previous = search_;
    // Links the widgets pairwise, each to the one before it. Qt can order only widgets of the same
    // window, which holds because the search field is already in the bar. The direct-children
    // option leaves out tool buttons nested deeper, such as the clear button inside the search
    // field.
    for (auto* button : toolbar->findChildren<QToolButton*>(Qt::FindDirectChildrenOnly)) {
        // A skipped button does not become the previous link, so the chain joins its focusable
        // neighbours directly.
        if (button->focusPolicy() == Qt::NoFocus) continue;
        QWidget::setTabOrder(previous, button);
        previous = button;
    }
    column->addWidget(toolbar);
    toolbarRow_ = toolbar;

    scroll_->setObjectName(QStringLiteral("library-scroll"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    // A permanent bar keeps the viewport width the same whether or not the books fill the height,
    // so the shelf does not lay itself out again when the content starts to overflow.
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll_->setWidget(shelf_);
    column->addWidget(scroll_, 1);
    statusArea_ = new LibraryStatusArea(*model_, figureQueue_, this);
    column->addWidget(statusArea_);
    bars_ = new LibraryChipBars(*model_);
    shelf_->barsSlot()->layout()->addWidget(bars_);
    // A collection made in this editor becomes the selected one through the callback.
    collectionEditor_ = new CollectionEditorAlert(
        *model_, [this](const LibraryCollection& created) { model_->selectedCollectionId = created.id; }, this);
    seriesCreation_ = new SeriesCreationAlert(*model_, *seriesActions_, this);
    for (auto* published : {&store_.books.changed, &store_.librarySamples.changed}) {
        connections_.push_back(published->connect([this] { refreshOnboarding(); }));
    }
    connections_.push_back(store_.onboardingDismissed.changed.connect([this] { refreshOnboarding(); }));
    // The signals report later changes; this call handles a sample that is already there.
    refreshOnboarding();
    shelf_->bookContextMenu = [this](const Book& book, const QPoint& at) {
        // The menu lives on the stack because exec blocks until it closes. It is built anew for
        // each click, so its items reflect the state at that moment.
        QMenu menu(this);
        fillBookContextMenu(&menu, book);
        menu.exec(at);
    };
    dropTarget_->hide();

    connect(search_, &QLineEdit::textChanged, this, [this](const QString& typed) {
        // The comparisons here and in the handler below end the round trip between field and
        // model. Typing "ab" stores "ab", the model publishes, and the field already shows "ab",
        // so nothing more happens. An unconditional setText would also throw the cursor to the end
        // while the user edits in the middle.
        if (*model_->searchText != typed.toStdString()) model_->searchText = typed.toStdString();
    });
    connections_.push_back(model_->searchText.changed.connect([this] {
        const auto shown = QString::fromStdString(*model_->searchText);
        if (search_->text() != shown) search_->setText(shown);
    }));
    connections_.push_back(model_->isDropTargeted.changed.connect([this] {
        dropTarget_->setVisible(*model_->isDropTargeted);
        dropTarget_->raise();
    }));
    connections_.push_back(store_.errorMessage.changed.connect([this] { showErrorAlert(); }));
    connections_.push_back(store_.noticeMessage.changed.connect([this] { showNotice(); }));
    connections_.push_back(model_->showingAccountDeletion.changed.connect([this] { showAccountDeletion(); }));
    connections_.push_back(model_->bookPendingDeletion.changed.connect([this] { showBookDeletion(); }));
    connections_.push_back(model_->collectionPendingDeletion.changed.connect([this] { showCollectionDeletion(); }));
    connections_.push_back(model_->selectedSeries.changed.connect([this] { showSeriesSheet(); }));
    connections_.push_back(store_.processingReviewBook.changed.connect([this] { showFailureReview(); }));
    connections_.push_back(model_->showingImporter.changed.connect([this] {
        // The picker blocks: it runs once the click that asked has ended.
        if (*model_->showingImporter) QTimer::singleShot(0, this, [this] { pickFiles(); });
    }));
    // Colours follow the desktop's light or dark appearance and text size.
    connections_.push_back(libraryAppearance().changed.connect([this] {
        shelf_->refreshNow();
        update();
    }));
    // showAccountErrorAlert dereferences the authentication store unchecked and relies on being
    // connected only when there is one.
    if (deps_.authentication) {
        connections_.push_back(deps_.authentication->changed.connect([this] { showAccountErrorAlert(); }));
    }
}

LibraryView::~LibraryView() {
    // Disconnecting comes first so that a change published during the deletions below cannot call
    // back into a half-destroyed view. The exchanges clear each member before its object dies, so
    // code reached from a destructor finds null and not a dangling pointer.
    connections_.clear();
    delete std::exchange(toolbar_, nullptr);
    delete std::exchange(statusArea_, nullptr);
    delete std::exchange(collectionEditor_, nullptr);
    delete std::exchange(seriesCreation_, nullptr);
    // The widgets observe the model and use the actions, which are members
    // and would go before the base class deletes its children.
    delete std::exchange(sheet_, nullptr);
    delete std::exchange(review_, nullptr);
    // Takes the shelf with it, since the scroll area owns the widget set on it.
    delete scroll_;
    // Message boxes still open, and sheets waiting for deleteLater, are direct children too. The
    // finished handlers of those boxes use the model, so they go while it still exists.
    for (auto* dialog : findChildren<QDialog*>(Qt::FindDirectChildrenOnly)) delete dialog;
}

void LibraryView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The model learns whether the window is active before it is told that the view appeared.
    model_->setAppearsActive(isActiveWindow());
    model_->appeared();
    // The null checks here and below matter when the view is hidden and shown again: a dialog that
    // is still up is left as it is.
    if (!review_ && store_.processingReviewBook->has_value()) showFailureReview();
    // A message given before this view was shown (files handed over at launch).
    if (!errorAlert_ && store_.errorMessage->has_value()) showErrorAlert();
    if (!notice_ && store_.noticeMessage->has_value()) showNotice();
}

void LibraryView::hideEvent(QHideEvent* event) {
    model_->disappeared();
    QWidget::hideEvent(event);
}

void LibraryView::changeEvent(QEvent* event) {
    // Qt sends this event both when the window gains and when it loses activation, so the state is
    // queried and not toggled.
    if (event->type() == QEvent::ActivationChange) model_->setAppearsActive(isActiveWindow());
    if (event->type() == QEvent::PaletteChange) shelf_->scheduleRefresh();
    QWidget::changeEvent(event);
}

void LibraryView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The overlay and the onboarding card float above the layout, which does not size them; they
    // are positioned by hand on every resize.
    dropTarget_->setGeometry(rect());
    placeOnboarding();
}

void LibraryView::dragEnterEvent(QDragEnterEvent* event) {
    // An enter event that is not accepted makes Qt withhold the later move and drop events.
    // Anything carrying URLs is accepted here, whatever the file type.
    if (!event->mimeData()->hasUrls()) return;
    event->acceptProposedAction();
    model_->isDropTargeted = true;
}

void LibraryView::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void LibraryView::dragLeaveEvent(QDragLeaveEvent* event) {
    model_->isDropTargeted = false;
    QWidget::dragLeaveEvent(event);
}

void LibraryView::dropEvent(QDropEvent* event) {
    event->acceptProposedAction();
    const auto urls = event->mimeData()->urls();
    dropURLs({urls.begin(), urls.end()});
}

void LibraryView::dropURLs(const std::vector<QUrl>& urls) {
    std::vector<std::string> texts;
    texts.reserve(urls.size());
    // Percent-encoding keeps spaces and non-ASCII names intact as URL text: a file named "a b.pdf"
    // arrives as "a%20b.pdf".
    for (const auto& url : urls) texts.push_back(url.toString(QUrl::FullyEncoded).toStdString());
    model_->drop(texts);
    // A drop ends the drag without a leave event, so the overlay has to be taken down here as
    // well.
    model_->isDropTargeted = false;
}

void LibraryView::pickFiles() {
    // The call comes from a zero timer, so the request may have been withdrawn in the meantime.
    if (!*model_->showingImporter) return;
    const auto picker = deps_.filePicker ? deps_.filePicker : FilePicker(pickPDFs);
    const auto urls = picker(this);
    // Reset even when the user cancelled; otherwise the next request would not be a change from
    // false to true.
    model_->showingImporter = false;
    std::vector<std::filesystem::path> files;
    for (const auto& url : urls) {
        // An injected picker may return other kinds of URL. Two local files and one web address
        // import two files, and if nothing local remains no import starts.
        if (url.isLocalFile()) files.emplace_back(url.toLocalFile().toStdString());
    }
    if (!files.empty()) model_->importPickedFiles(std::move(files));
}

// "エラー": the store's message verbatim; closing it by any means clears it.
void LibraryView::showErrorAlert() {
    const auto& message = *store_.errorMessage;
    if (!message) {
        // The message was cleared elsewhere. Closing runs the finished handler, which finds no
        // message left and so does not dismiss it a second time.
        if (errorAlert_) errorAlert_->close();
        return;
    }
    // A message arriving while the box is open replaces its text, so alerts do not stack up.
    if (errorAlert_) {
        errorAlert_->setInformativeText(QString::fromStdString(*message));
        return;
    }
    errorAlert_ = windowModalBox(this, QStringLiteral("library-error-alert"), QMessageBox::Warning, localizedText("エラー"),
                                 QString::fromStdString(*message));
    // The reject role makes this the escape button, so Esc, the window's close button and close()
    // all end the box.
    errorAlert_->addButton(localizedText("閉じる"), QMessageBox::RejectRole);
    connect(errorAlert_, &QMessageBox::finished, this, [this] {
        // Cleared before dismissError, because clearing the message can publish and re-enter this
        // method, which must then find no box to close.
        errorAlert_ = nullptr;
        if (store_.errorMessage->has_value()) model_->dismissError();
    });
    errorAlert_->open();
}

// A partial success (some files added, some left out): the store's message
// in an information box; closing it by any means clears it.
void LibraryView::showNotice() {
    const auto& message = *store_.noticeMessage;
    if (!message) {
        if (notice_) notice_->close();
        return;
    }
    if (notice_) {
        notice_->setInformativeText(QString::fromStdString(*message));
        return;
    }
    notice_ = windowModalBox(this, QStringLiteral("library-notice"), QMessageBox::Information,
                             localizedText("一部のファイルは追加しませんでした"), QString::fromStdString(*message));
    notice_->addButton(localizedText("閉じる"), QMessageBox::RejectRole);
    // Follows the same order as the error alert: forget the box first, then clear the message if
    // it is still set.
    connect(notice_, &QMessageBox::finished, this, [this] {
        notice_ = nullptr;
        if (store_.noticeMessage->has_value()) model_->dismissNotice();
    });
    notice_->open();
}

void LibraryView::showAccountErrorAlert() {
    const auto& message = deps_.authentication->errorMessage();
    if (!message) {
        if (accountErrorAlert_) accountErrorAlert_->close();
        return;
    }
    if (accountErrorAlert_) {
        // The store's signal covers all its changes, not just errors, so this often rewrites the
        // same text without opening another box.
        accountErrorAlert_->setInformativeText(QString::fromStdString(*message));
        return;
    }
    accountErrorAlert_ = windowModalBox(this, QStringLiteral("account-error-alert"), QMessageBox::Warning,
                                        localizedText("アカウント操作エラー"), QString::fromStdString(*message));
    accountErrorAlert_->addButton(localizedText("閉じる"), QMessageBox::RejectRole);
    connect(accountErrorAlert_, &QMessageBox::finished, this, [this] {
        accountErrorAlert_ = nullptr;
        if (deps_.authentication->errorMessage()) deps_.authentication->clearErrorMessage();
    });
    accountErrorAlert_->open();
}

void LibraryView::showAccountDeletion() {
    if (!*model_->showingAccountDeletion || accountDeletion_) return;
    accountDeletion_ = windowModalBox(this, QStringLiteral("account-deletion"), QMessageBox::Warning,
                                      localizedText("アカウントとすべてのデータを削除しますか？"),
                                      localizedText("登録した本、注釈、読書履歴を含むすべてのデータが削除され、元に戻せません。"));
    auto* remove = addDestructiveConfirmationButtons(*accountDeletion_, localizedText("完全に削除"),
                                                     localizedText("キャンセル"));
    connect(accountDeletion_, &QMessageBox::finished, this, [this, remove] {
        // The clicked button must be read while the pointer is still set. Anything other than the
        // destructive button, Esc included, counts as a refusal.
        const bool confirmed = accountDeletion_->clickedButton() == remove;
        accountDeletion_ = nullptr;
        // The flag is lowered before the deletion starts, so a new request can open the box again
        // whatever the outcome.
        model_->showingAccountDeletion = false;
        if (confirmed && deps_.authentication) deps_.authentication->deleteAccount();
    });
    accountDeletion_->open();
}

void LibraryView::showBookDeletion() {
    if (!model_->bookPendingDeletion->has_value()) {
        if (bookDeletion_) bookDeletion_->close();
        return;
    }
    if (bookDeletion_) return;
    bookDeletion_ = windowModalBox(
        this, QStringLiteral("book-deletion"), QMessageBox::Warning, QString::fromStdString(model_->bookDeletionTitle()),
        localizedText("本と注釈、読書の記録を、クラウドとすべての端末から削除します。元に戻せません。この端末の写しだけを消すときは「この端末から取り除く」を使ってください。"));
    auto* remove = addDestructiveConfirmationButtons(*bookDeletion_, localizedText("本を削除"), localizedText("キャンセル"));
    connect(bookDeletion_, &QMessageBox::finished, this, [this, remove] {
        const bool confirmed = bookDeletion_->clickedButton() == remove;
        bookDeletion_ = nullptr;
        // When the pending book was cleared elsewhere, the box closes with neither a confirmation
        // nor a pending value, and the model is not called. Confirming acts on the book the model
        // holds as pending, not on a copy kept by the box.
        if (confirmed) model_->confirmBookDeletion();
        else if (model_->bookPendingDeletion->has_value()) model_->cancelBookDeletion();
    });
    bookDeletion_->open();
}

void LibraryView::showCollectionDeletion() {
    if (!model_->collectionPendingDeletion->has_value()) {
        if (collectionDeletion_) collectionDeletion_->close();
        return;
    }
    if (collectionDeletion_) return;
    collectionDeletion_ = windowModalBox(this, QStringLiteral("collection-deletion"), QMessageBox::Warning,
                                         QString::fromStdString(model_->collectionDeletionTitle()),
                                         localizedText("入っている本は本棚に残ります。"));
    auto* remove = addDestructiveConfirmationButtons(*collectionDeletion_, localizedText("コレクションを削除"),
                                                     localizedText("キャンセル"));
    connect(collectionDeletion_, &QMessageBox::finished, this, [this, remove] {
        const bool confirmed = collectionDeletion_->clickedButton() == remove;
        // As with a book, the box is forgotten first, so a change published by the model's confirm
        // or cancel does not try to close it again.
        collectionDeletion_ = nullptr;
        if (confirmed) model_->confirmCollectionDeletion();
        else if (model_->collectionPendingDeletion->has_value()) model_->cancelCollectionDeletion();
    });
    collectionDeletion_->open();
}

void LibraryView::showSeriesSheet() {
    const auto& selection = *model_->selectedSeries;
    if (!selection) {
        if (sheet_) {
            auto* closing = std::exchange(sheet_, nullptr);
            closing->hide();
            // Deletion is deferred because this can run inside a call from the sheet itself,
            // through its finished signal or when a book is opened from it. Deleting at once would
            // destroy an object whose method is still on the stack.
            closing->deleteLater();
        }
        return;
    }
    // Selecting the series already shown keeps its sheet; a different id replaces it.
    if (sheet_ && sheet_->seriesId() == selection->id) return;
    if (sheet_) std::exchange(sheet_, nullptr)->deleteLater();
    sheet_ = new SeriesDetailSheet(selection->id, store_, *seriesActions_,
                                   [this](const Book& book) { openFromSheet(book); }, this);
    connect(sheet_, &QDialog::finished, this, [this, sheet = sheet_] {
        // The comparison ignores a sheet that has been replaced. If the sheet for one series
        // finishes after another has taken its place, the new selection stays. For the current
        // sheet, clearing the selection leads back into this method, which hides and disposes of
        // it.
        if (sheet_ == sheet) model_->selectedSeries = std::nullopt;
    });
    sheet_->open();
}

namespace {

// Fades `widget` in or out over a quarter second, or not at all when the
// desktop asks for reduced motion; `then` runs at the end.
void fade(QWidget* widget, bool in, std::function<void()> then = {}) {
    if (libraryAppearance().reducesMotion()) {
        // Removing the effect also ends a fade that was under way when the setting changed, so the
        // widget is not stuck half transparent.
        widget->setGraphicsEffect(nullptr);
        if (then) then();
        return;
    }
    auto* effect = new QGraphicsOpacityEffect(widget);
    // A widget has one effect and deletes the old one when given another. A fade-out begun during
    // a fade-in therefore starts from full opacity.
    widget->setGraphicsEffect(effect);
    auto* animation = new QPropertyAnimation(effect, "opacity", widget);
    animation->setDuration(250);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    animation->setStartValue(in ? 0.0 : 1.0);
    animation->setEndValue(in ? 1.0 : 0.0);
    QObject::connect(animation, &QPropertyAnimation::finished, widget, [widget, in, then = std::move(then)] {
        // After fading in, the effect is dropped so that repaints no longer pass through it. After
        // fading out it stays at zero opacity, since removing it would flash the widget back
        // before `then` runs.
        if (in) widget->setGraphicsEffect(nullptr);
        if (then) then();
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace

// The card stands while the store yields a sample: alone on the shelf,
// installed and never dismissed. It follows the store without any action.
void LibraryView::refreshOnboarding() {
    const auto sample = store_.onboardingSample();
    if (onboarding_ && sample && onboarding_->sample() == *sample) return;
    if (onboarding_) {
        // The member is cleared at once, so the outgoing card is no longer placed or reported
        // while it fades, and a new card can fade in over it. It also stops taking clicks for that
        // quarter second.
        auto* leaving = std::exchange(onboarding_, nullptr);
        leaving->setAttribute(Qt::WA_TransparentForMouseEvents);
        fade(leaving, false, [leaving] { leaving->deleteLater(); });
    }
    if (!sample) return;
    onboarding_ = new LibraryOnboardingView(store_, *sample, this);
    placeOnboarding();
    onboarding_->show();
    onboarding_->raise();
    // The new card was just raised to the top, so the drop overlay has to be put back above it.
    dropTarget_->raise();
    fade(onboarding_, true);
}

// Top centre of the content under the toolbar, 16 from the edges, at most
// 560 wide.
void LibraryView::placeOnboarding() {
    if (!onboarding_) return;
    // A view 1000 wide gives a card of 560 at x = 220; one 400 wide gives 368 at x = 16. Below 32
    // the width stops at 0 instead of turning negative.
    const int width = std::min(560, std::max(0, this->width() - 32));
    const int height = onboarding_->hasHeightForWidth() ? onboarding_->heightForWidth(width)
                                                        : onboarding_->sizeHint().height();
    // QRect's bottom() is the last row inside the rectangle, hence the 1. A toolbar 40 high at the
    // top has bottom 39, so the card starts at 40 + 16 = 56.
    const int top = (toolbarRow_ ? toolbarRow_->geometry().bottom() + 1 : 0) + 16;
    onboarding_->setGeometry((this->width() - width) / 2, top, width, height);
}

void LibraryView::fillBookContextMenu(QMenu* menu, const Book& book) {
    // The qualifier is needed because the member function hides the free function of the same
    // name.
    tomelet::fillBookContextMenu(menu, book, *model_, *seriesActions_);
}

// Shown while the store holds a book to review; a reload's fresh copy of the
// same book redraws it; closing it by any means lets the book go.
void LibraryView::showFailureReview() {
    const auto& book = *store_.processingReviewBook;
    if (!book) {
        if (review_) {
            auto* closing = std::exchange(review_, nullptr);
            closing->hide();
            closing->deleteLater();
        }
        return;
    }
    if (review_ && review_->book().id == book->id) {
        // Updating in place keeps the dialog open across a reload.
        review_->setBook(*book);
        return;
    }
    if (review_) {
        auto* old = std::exchange(review_, nullptr);
        old->hide();
        old->deleteLater();
    }
    review_ = new ProcessingFailureReview(*book, store_, this);
    connect(review_, &QDialog::finished, this, [this, review = review_] {
        // A review that was swapped out or closed by the store no longer matches the member and
        // must not clear the book its successor shows.
        if (review_ != review) return;
        // Cleared before the store's value is reset, so the re-entered method finds neither a book
        // nor a review and returns. The dialog is not set to delete itself, hence the explicit
        // deleteLater.
        review_ = nullptr;
        review->deleteLater();
        if (store_.processingReviewBook->has_value()) store_.processingReviewBook = std::nullopt;
    });
    review_->open();
}

// The sheet closes, then the volume opens with no page, query or scope.
void LibraryView::openFromSheet(const Book& book) {
    // Clearing the selection only schedules the sheet's deletion, so a book reference that belongs
    // to the sheet still holds for the next line.
    model_->selectedSeries = std::nullopt;
    readerOpenAction(this)(ReaderRoute{book, std::nullopt, std::nullopt, SearchScope::all});
}

} // namespace tomelet
