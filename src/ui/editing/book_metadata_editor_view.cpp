/*
 * Edits a book's bibliographic data in a scrolling form and saves it, starts its regeneration, or
 * has the book deleted. The widgets hold what the user typed; each change runs refresh, which
 * copies them into form_ and asks metadataFormControls which buttons are enabled. Saving runs on a
 * worker and posts its outcome back to the actor, while deletion is handed to a callback that
 * reports through an answer function. Both outcomes reach the dialog through self_, a shared
 * holder that the destructor sets to null, so they may arrive after it is gone. While isSaving_ or
 * isDeleting_ is set, the dialog refuses to be closed by the user.
 */
#include "ui/editing/book_metadata_editor_view.h"

#include "backend/api_client.h"
#include "diagnostics/user_facing_message.h"
#include "platform/core/error.h"
#include "platform/core/worker_pool.h"
#include "ui/editing/editing_caption.h"
#include "ui/editing/editing_texts.h"
#include "ui/qt/combo_box_wheel.h"
#include "ui/qt/destructive_confirmation.h"
#include "ui/qt/palette_follower.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tomelet {
namespace {

// Shown as it stands for exceptions that are not an Error, and handed to userFacingMessage as the
// fallback for those that are.
constexpr const char* kSaveFallback = "処理を完了できませんでした。しばらくしてから、もう一度お試しください。";
constexpr const char* kDeleteFailure = "書籍を削除できませんでした。通信状態を確認して、もう一度お試しください。";

// A field row: the caption above the control, which fills the width.
void addRow(QVBoxLayout* section, const char* caption, QWidget* control) {
    // The caption takes the control's parent, so a control must be created inside its section's
    // box before it is passed here.
    section->addWidget(editingCaption(editingText(caption), control->parentWidget()));
    section->addWidget(control);
    section->addSpacing(6);
}

// A text field showing `fewest` to `most` lines.
QPlainTextEdit* growingText(const std::string& text, int fewest, int most, QWidget* parent) {
    auto* edit = new QPlainTextEdit(QString::fromStdString(text), parent);
    // Tab moves on to the next field instead of writing a tab character into the text.
    edit->setTabChangesFocus(true);
    const int lineHeight = edit->fontMetrics().lineSpacing();
    // The 12 extra pixels allow for the space around the text. With a line spacing of 18, limits
    // of 2 and 5 lines give heights from 48 to 102; a `most` of 0 sets no upper limit.
    edit->setMinimumHeight(lineHeight * fewest + 12);
    if (most > 0) edit->setMaximumHeight(lineHeight * most + 12);
    return edit;
}

} // namespace

// An actor or API client given in the input replaces the shared one, which lets a caller control
// where results are delivered. self_ holds a pointer to this dialog in shared memory; pending work
// copies the holder, not the bare pointer.
BookMetadataEditorView::BookMetadataEditorView(BookMetadataEditorInput input, QWidget* parent)
    : QDialog(parent), input_(std::move(input)), actor_(input_.actor ? *input_.actor : MainActor::shared()),
      form_(BookMetadataForm::startingFrom(input_.book)), self_(std::make_shared<BookMetadataEditorView*>(this)) {
    setObjectName("book-metadata-editor");
    // The form scrolls under the wheel; its drop-downs change only when focused.
    installFocusedComboBoxWheel();
    setWindowTitle(editingText("書誌情報"));
    setMinimumSize(320, 360);
    resize(600, 620);
    build();
    // build fills the fields before it connects them, so no signal has run refresh yet; this call
    // sets the buttons and notes for the first time.
    refresh();
}

// Work still under way keeps the holder alive and finds null in it, which tells it to drop its
// result.
BookMetadataEditorView::~BookMetadataEditorView() { *self_ = nullptr; }

// Creates all widgets first and connects the field signals at the very end. The order matters:
// refresh reads every field and would follow null pointers if a signal arrived while some were
// still missing.
void BookMetadataEditorView::build() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    auto* formWidget = new QWidget(scroll);
    formWidget->setObjectName("book-metadata-form");
    auto* formLayout = new QVBoxLayout(formWidget);
    scroll->setWidget(formWidget);
    outer->addWidget(scroll, 1);

    // Adds each box to the form as it is made, so the order of the calls below is the order on
    // screen.
    auto section = [&](const char* header) {
        auto* box = new QGroupBox(editingText(header), formWidget);
        auto* layout = new QVBoxLayout(box);
        layout->setSpacing(0);
        formLayout->addWidget(box);
        return std::pair{box, layout};
    };
    auto line = [](const std::string& text, const char* id, QWidget* parent) {
        auto* edit = new QLineEdit(QString::fromStdString(text), parent);
        edit->setObjectName(id);
        return edit;
    };

    auto [basics, basicsLayout] = section("基本情報");
    title_ = line(form_.title, "metadata-title-field", basics);
    addRow(basicsLayout, "書名", title_);
    authors_ = growingText(form_.authors, 2, 5, basics);
    authors_->setObjectName("metadata-authors-field");
    addRow(basicsLayout, "著者（読点・改行区切り）", authors_);
    language_ = line(form_.language, "metadata-language-field", basics);
    addRow(basicsLayout, "言語", language_);

    auto [publication, publicationLayout] = section("出版情報");
    publisher_ = line(form_.publisher, "metadata-publisher-field", publication);
    addRow(publicationLayout, "出版社", publisher_);
    publishedDate_ = line(form_.publishedDate, "metadata-published-date-field", publication);
    addRow(publicationLayout, "出版日・出版年", publishedDate_);
    isbn_ = line(form_.isbn, "metadata-isbn-field", publication);
    addRow(publicationLayout, "ISBN", isbn_);

    auto [content, contentLayout] = section("内容");
    subjects_ = growingText(form_.subjects, 2, 5, content);
    subjects_->setObjectName("metadata-subjects-field");
    addRow(contentLayout, "主題・タグ（読点・改行区切り）", subjects_);
    description_ = growingText(form_.bookDescription, 5, 0, content);
    // Replaces the minimum that growingText worked out from five lines with a fixed one.
    description_->setMinimumHeight(100);
    description_->setObjectName("metadata-description-field");
    addRow(contentLayout, "内容説明", description_);

    auto [layoutBox, layoutLayout] = section("読書レイアウト");
    binding_ = new QComboBox(layoutBox);
    binding_->setObjectName("metadata-binding-direction-picker");
    // The order of this list fixes the meaning of the index: 0 is left and 1 is right, both in the
    // line that sets the index and in readFields. Change all three together.
    for (auto direction : {BookBindingDirection::left, BookBindingDirection::right})
        binding_->addItem(QString::fromStdString(localized(label(direction))));
    binding_->setCurrentIndex(form_.bindingDirection == BookBindingDirection::right ? 1 : 0);
    addRow(layoutLayout, "綴じ方向", binding_);
    writingMode_ = new QComboBox(layoutBox);
    writingMode_->setObjectName("metadata-writing-mode-picker");
    // Here too the index carries the meaning: 0 is horizontal and 1 is vertical, as readFields
    // expects.
    for (auto mode : {BookPrimaryWritingMode::horizontal, BookPrimaryWritingMode::vertical})
        writingMode_->addItem(QString::fromStdString(localized(label(mode))));
    writingMode_->setCurrentIndex(form_.primaryWritingMode == BookPrimaryWritingMode::vertical ? 1 : 0);
    addRow(layoutLayout, "本文の組み方向", writingMode_);
    // Created empty; refresh fills it from the chosen direction, so it changes along with the
    // drop-down.
    bindingNote_ = editingCaption({}, layoutBox);
    bindingNote_->setObjectName("metadata-binding-note");
    layoutLayout->addWidget(bindingNote_);

    auto [quality, qualityLayout] = section("品質管理");
    verified_ = new QCheckBox(editingText("内容を確認済み"), quality);
    verified_->setObjectName("metadata-verified-toggle");
    verified_->setChecked(form_.manuallyVerified);
    qualityLayout->addWidget(verified_);
    qualityLayout->addSpacing(6);
    // The summary is one string of names joined by "、". It is split so that each name can be
    // translated, then joined with the translated separator: "書名、著者" becomes two labels. Without a
    // summary a plain sentence appears under the same object name.
    if (auto summary = metadataProvenanceSummary(input_.book)) {
        qualityLayout->addWidget(editingCaption(editingText("確認・修正した項目"), quality));
        QStringList labels;
        for (const auto& piece : QString::fromStdString(*summary).split(QStringLiteral("、")))
            labels << QString::fromStdString(localized(piece.toStdString()));
        auto* keys = new QLabel(labels.join(editingText("、")), quality);
        keys->setObjectName("metadata-provenance-summary");
        keys->setTextInteractionFlags(Qt::TextSelectableByMouse);
        keys->setWordWrap(true);
        qualityLayout->addWidget(keys);
    } else {
        auto* none = editingCaption(editingText("まだ確認・修正した項目はありません。"), quality);
        none->setObjectName("metadata-provenance-summary");
        qualityLayout->addWidget(none);
    }
    qualityLayout->addSpacing(6);
    qualityLayout->addWidget(editingCaption(editingText("保存すると最新の書誌情報として反映されます。"), quality));

    // Without this callback the section is not built, and both regenerate_ and regenerationNote_
    // stay null.
    if (input_.regenerateBibliographicMetadata) {
        auto [generation, generationLayout] = section("書誌情報を生成");
        generationLayout->addWidget(editingCaption(
            editingText("表紙や奥付を読み直し、書名・著者・出版社・ISBN・内容説明などを生成します。画面を閉じても処理は続きます。"),
            generation));
        regenerationNote_ = editingCaption({}, generation);
        regenerationNote_->setObjectName("metadata-regeneration-note");
        generationLayout->addWidget(regenerationNote_);
        regenerate_ = new QPushButton(editingText("書誌情報を生成"), generation);
        regenerate_->setObjectName("metadata-regenerate-button");
        generationLayout->addWidget(regenerate_, 0, Qt::AlignLeft);
        connect(regenerate_, &QPushButton::clicked, this, [this] {
            // Passes the book as the dialog received it, not the edits in the form, and then
            // closes without saving them.
            input_.regenerateBibliographicMetadata(input_.book);
            accept();
        });
    }

    auto [deletion, deletionLayout] = section("書籍の削除");
    deletionLayout->addWidget(editingCaption(editingText("この本と、保存されている注釈や読書履歴をすべて削除します。"), deletion));
    deleteButton_ = new QPushButton(editingText("この本を完全に削除"), deletion);
    deleteButton_->setObjectName("metadata-delete-book-button");
    // Red on the face the style paints for the theme shown now (the reader's
    // dark one too, whose face is lighter than its Button colour), lifted
    // until it reads, with a margin for the thin strokes of its letters.
    followPalette(deleteButton_, [button = deleteButton_] {
        // Starts from the button's current palette and replaces the text colour for the active and
        // inactive states only, so a disabled button keeps its usual grey or theme colour.
        QPalette destructive = button->palette();
        const QColor red(0xd7, 0x26, 0x1e);
        destructive.setColor(QPalette::Active, QPalette::ButtonText,
                             readableOnPaintedFace(*button, red, QPalette::Active, 5.5));
        destructive.setColor(QPalette::Inactive, QPalette::ButtonText,
                             readableOnPaintedFace(*button, red, QPalette::Inactive, 5.5));
        button->setPalette(destructive);
    });
    deletionLayout->addWidget(deleteButton_, 0, Qt::AlignLeft);
    connect(deleteButton_, &QPushButton::clicked, this, [this] {
        QMessageBox box(QMessageBox::Warning, editingText("この本を完全に削除しますか？"),
                        editingText("この本を完全に削除しますか？"), QMessageBox::NoButton, this);
        box.setObjectName("metadata-delete-confirmation");
        box.setInformativeText(editingText("この本と、保存されている関連データをすべて削除します。この操作は元に戻せません。"));
        auto* destroy = addDestructiveConfirmationButtons(box, editingText("「%@」を完全に削除", {input_.book.title}),
                                                          editingText("キャンセル"));
        box.exec();
        // Only a click on the destructive button goes on; Esc or the cancel button leaves the book
        // alone.
        if (box.clickedButton() == destroy) confirmDeletion();
    });
    formLayout->addStretch();

    // Laid over the middle of the form while a save or deletion runs.
    progress_ = new QLabel(scroll);
    progress_->setObjectName("metadata-progress");
    progress_->setAlignment(Qt::AlignCenter);
    progress_->setMargin(18);
    progress_->setStyleSheet("background: palette(window); border-radius: 12px;");
    progress_->hide();
    scroll_ = scroll;

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    outer->addWidget(divider);
    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(12, 12, 12, 12);
    footer->addStretch();
    close_ = new QPushButton(editingText("閉じる"), this);
    close_->setObjectName("metadata-close-button");
    save_ = new QPushButton(editingText("保存"), this);
    save_->setObjectName("metadata-save-button");
    // Enter in a one-line field presses this button.
    save_->setDefault(true);
    footer->addWidget(close_);
    footer->addWidget(save_);
    outer->addLayout(footer);

    // reject is virtual, so the button goes through the override below and is refused during a
    // save or deletion like Esc.
    connect(close_, &QPushButton::clicked, this, &QDialog::reject);
    connect(save_, &QPushButton::clicked, this, &BookMetadataEditorView::save);
    // Connected last, when all widgets exist and have their first values; setting those values
    // above therefore triggers nothing.
    for (auto* edit : {title_, language_, publisher_, publishedDate_, isbn_})
        connect(edit, &QLineEdit::textChanged, this, [this] { refresh(); });
    for (auto* edit : {authors_, subjects_, description_})
        connect(edit, &QPlainTextEdit::textChanged, this, [this] { refresh(); });
    connect(binding_, &QComboBox::currentIndexChanged, this, [this] { refresh(); });
    connect(writingMode_, &QComboBox::currentIndexChanged, this, [this] { refresh(); });
    connect(verified_, &QCheckBox::toggled, this, [this] { refresh(); });
}

// Copies every widget into form_, which makes the widgets the source of truth: a value written to
// form_ alone is lost at the next refresh.
void BookMetadataEditorView::readFields() {
    form_.title = title_->text().toStdString();
    form_.authors = authors_->toPlainText().toStdString();
    form_.language = language_->text().toStdString();
    form_.publisher = publisher_->text().toStdString();
    form_.publishedDate = publishedDate_->text().toStdString();
    form_.isbn = isbn_->text().toStdString();
    form_.subjects = subjects_->toPlainText().toStdString();
    form_.bookDescription = description_->toPlainText().toStdString();
    form_.bindingDirection = binding_->currentIndex() == 1 ? BookBindingDirection::right : BookBindingDirection::left;
    form_.primaryWritingMode =
        writingMode_->currentIndex() == 1 ? BookPrimaryWritingMode::vertical : BookPrimaryWritingMode::horizontal;
    form_.manuallyVerified = verified_->isChecked();
}

// The one place that sets what is enabled and shown. Call it after changing isSaving_ or
// isDeleting_, since the buttons and the progress label follow those flags only through here.
void BookMetadataEditorView::refresh() {
    readFields();
    // Compares the form with the book as received and weighs both flags; save asks the same
    // function again, so the button and the action follow one rule.
    const auto controls = metadataFormControls(form_, input_.book, isSaving_, isDeleting_);
    save_->setEnabled(controls.save);
    close_->setEnabled(controls.close);
    deleteButton_->setEnabled(controls.deleteBook);
    // Testing the button is enough for the note as well, because build creates both or neither.
    if (regenerate_) {
        regenerate_->setEnabled(controls.regenerate);
        regenerationNote_->setText(editingText(controls.regenerationNote));
        regenerationNote_->setVisible(!controls.regenerationNote.empty());
    }
    bindingNote_->setText(editingText(metadataBindingNote(form_.bindingDirection)));
    const bool busy = isSaving_ || isDeleting_;
    progress_->setText(editingText(isDeleting_ ? "削除中" : "保存中"));
    // The label must have its new size before it is centred: in a form 600 wide, a label 120 wide
    // goes to x = (600 - 120) / 2 = 240.
    progress_->adjustSize();
    progress_->move((scroll_->width() - progress_->width()) / 2, (scroll_->height() - progress_->height()) / 2);
    progress_->setVisible(busy);
    // The label lies in no layout, so it is raised to stay above the form it covers.
    progress_->raise();
}

// Sends the form from a worker and returns at once; the dialog stays open until the posted result
// arrives. The rule is checked again here because the method does not rely on the button's state.
void BookMetadataEditorView::save() {
    readFields();
    if (!metadataFormControls(form_, input_.book, isSaving_, isDeleting_).save) return;
    // Set before refresh, which then disables what must not be used meanwhile and shows the
    // progress label.
    isSaving_ = true;
    refresh();
    // The worker keeps references to the client and the actor, so ones supplied by the caller must
    // outlive the request, even if the dialog is closed earlier.
    APIClient& api = input_.api ? *input_.api : APIClient::shared();
    // The id and the update are made here, before the work starts, and copied into it. The worker
    // itself never reads the dialog or its widgets; it only carries self_ along.
    spawnDetached([&api, id = input_.book.id, update = form_.update(input_.book), self = self_, &actor = actor_] {
        // Stays empty if the request throws, and this alone tells the posted code whether the save
        // succeeded.
        std::optional<Book> saved;
        std::string message;
        try {
            saved = api.updateBookMetadata(id, update);
        } catch (const Error& error) {
            message = userFacingMessage(error, kSaveFallback);
        } catch (...) {
            // Catching everything else keeps exceptions from leaving the worker, so the result is
            // still posted and the dialog does not stay busy.
            message = kSaveFallback;
        }
        actor.post([self, saved = std::move(saved), message = std::move(message)] {
            // The holder is read only here, on the actor, where the dialog lives; reading it on
            // the worker could race with the destructor.
            BookMetadataEditorView* view = *self;
            if (!view) return;
            view->isSaving_ = false;
            if (saved) {
                // Called before the dialog is finished, so the receiver has the saved book by
                // then. It must not destroy the dialog, which is used again on the next line.
                if (view->input_.didSave) view->input_.didSave(*saved);
                view->done(QDialog::Accepted);
                return;
            }
            // A failed save leaves the form open with the user's text, unlocks it and then shows
            // the reason.
            view->refresh();
            view->showError(QString::fromStdString(message));
        });
    });
}

// Marks the dialog busy and leaves the deletion itself to didDelete, which has to call the answer
// once it knows the outcome; until then the dialog cannot be closed by the user.
void BookMetadataEditorView::confirmDeletion() {
    if (isSaving_ || isDeleting_) return;
    isDeleting_ = true;
    refresh();
    // May be called at once or later, even after the dialog is gone, when it does nothing. It
    // touches widgets, so it has to be called on the thread that runs the dialog.
    auto answer = [self = self_](bool deleted) {
        BookMetadataEditorView* view = *self;
        if (!view) return;
        view->isDeleting_ = false;
        if (deleted) {
            view->done(QDialog::Accepted);
            return;
        }
        view->refresh();
        view->showError(editingText(kDeleteFailure));
    };
    // With no callback to do the deletion it counts as failed at once: the form is unlocked again
    // and the failure message appears.
    if (input_.didDelete)
        input_.didDelete(input_.book, answer);
    else
        answer(false);
}

// Does not wait for the user: the alert opens over the dialog, deletes itself when closed, and
// errorMessage_ holds its text for just as long as it is open.
void BookMetadataEditorView::showError(const QString& message) {
    errorMessage_ = message;
    auto* alert = new QMessageBox(QMessageBox::Warning, editingText("書誌情報を保存できませんでした"),
                                  editingText("書誌情報を保存できませんでした"), QMessageBox::NoButton, this);
    alert->setObjectName("metadata-error-alert");
    alert->setInformativeText(message);
    alert->addButton(editingText("閉じる"), QMessageBox::RejectRole);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    connect(alert, &QDialog::finished, this, [self = self_] {
        if (BookMetadataEditorView* view = *self) view->errorMessage_.reset();
    });
    alert->open();
}

// Esc and the window's close button are refused while a save or deletion runs.
void BookMetadataEditorView::reject() {
    // A finished save or deletion closes through done() and does not pass this test.
    if (isSaving_ || isDeleting_) return;
    QDialog::reject();
}

void BookMetadataEditorView::closeEvent(QCloseEvent* event) {
    if (isSaving_ || isDeleting_) {
        // Ignoring the event keeps the window open, so the result of the running work still finds
        // the dialog and can be shown in it.
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// Lets callers open the editor without knowing its class; with a null parent they own the dialog
// and have to delete it.
QDialog* makeBookMetadataEditor(BookMetadataEditorInput input, QWidget* parent) {
    return new BookMetadataEditorView(std::move(input), parent);
}

} // namespace tomelet
