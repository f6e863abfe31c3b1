/*
 * Lays out a dialog with two separate ways to change one figure: saving the typed texts, or asking
 * for a new crop. The constructor builds the widgets and wires them, and refresh() then derives
 * the preview line and the enabled buttons from the fields and the busy flag. Edits stay in the
 * widgets and in `crop_` until a button passes them to a callback from the input. Save and
 * regenerate both end in accept(), while the close button rejects and passes nothing on.
 */
#include "ui/editing/figure_editor_view.h"

#include "platform/core/text.h"
#include "ui/editing/editing_caption.h"
#include "ui/editing/editing_texts.h"
#include "ui/editing/page_crop_selection_view.h"
#include "ui/qt/reader_icon.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tomelet {
namespace {

constexpr const char* kHumanImageUpload = "human-image-upload";

// A text field showing `fewest` to `most` lines.
QPlainTextEdit* linesEdit(const std::string& text, int fewest, int most, QWidget* parent) {
    auto* edit = new QPlainTextEdit(QString::fromStdString(text), parent);
    // Tab moves on to the next field instead of typing a tab character into the text.
    edit->setTabChangesFocus(true);
    const int line = edit->fontMetrics().lineSpacing();
    // The 12 extra pixels leave room around the text. With a line spacing of 18, a field of 3 to 8
    // lines may be 66 to 156 pixels high.
    edit->setMinimumHeight(line * fewest + 12);
    edit->setMaximumHeight(line * most + 12);
    return edit;
}

} // namespace

// `crop_` is read from `input_`, not from the moved-from parameter. This relies on `input_` being
// declared before `crop_` in the class, because members are initialised in declaration order.
FigureEditorView::FigureEditorView(FigureEditorInput input, QWidget* parent)
    : QDialog(parent), input_(std::move(input)), crop_(input_.figure.crop) {
    setObjectName("figure-editor");
    setWindowTitle(editingText("図表を編集 · p.%lld", {input_.figure.pageNumber}));
    setMinimumSize(560, 620);
    resize(760, 820);

    auto* outer = new QVBoxLayout(this);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    auto* direct = new QGroupBox(editingText("表示内容を直接編集"), content);
    auto* directLayout = new QVBoxLayout(direct);
    auto* kindRow = new QHBoxLayout;
    kindRow->setSpacing(12);
    kind_ = new QLineEdit(QString::fromStdString(input_.figure.kind), direct);
    kind_->setPlaceholderText(editingText("種類"));
    kind_->setObjectName("figure-editor-kind-field");
    kind_->setMaximumWidth(120);
    number_ = new QLineEdit(QString::fromStdString(input_.figure.number), direct);
    number_->setPlaceholderText(editingText("番号"));
    number_->setObjectName("figure-editor-number-field");
    number_->setMaximumWidth(180);
    // Starts empty; the refresh() call at the end of the constructor fills it.
    preview_ = editingCaption({}, direct);
    preview_->setObjectName("figure-editor-preview");
    kindRow->addWidget(kind_);
    kindRow->addWidget(number_);
    kindRow->addWidget(preview_, 1);
    directLayout->addLayout(kindRow);
    auto* form = new QFormLayout;
    title_ = new QLineEdit(QString::fromStdString(input_.figure.title), direct);
    title_->setObjectName("figure-editor-title-field");
    form->addRow(editingText("タイトル"), title_);
    description_ = linesEdit(input_.figure.description.value_or(""), 3, 8, direct);
    description_->setObjectName("figure-editor-description-field");
    form->addRow(editingText("説明"), description_);
    purpose_ = linesEdit(input_.figure.purpose.value_or(""), 2, 6, direct);
    purpose_->setObjectName("figure-editor-purpose-field");
    form->addRow(editingText("本文での役割"), purpose_);
    directLayout->addLayout(form);
    save_ = new QPushButton(editingText("表示内容を保存"), direct);
    save_->setObjectName("figure-editor-save-button");
    directLayout->addWidget(save_, 0, Qt::AlignLeft);
    column->addWidget(direct);

    // The fields are read at the moment of the click and passed on as typed, without trimming. The
    // dialog closes as accepted even when no callback was given.
    connect(save_, &QPushButton::clicked, this, [this] {
        if (input_.saveText)
            input_.saveText(kind_->text().toStdString(), number_->text().toStdString(), title_->text().toStdString(),
                            description_->toPlainText().toStdString(), purpose_->toPlainText().toStdString());
        accept();
    });
    // Only the kind and the number feed refresh(): both appear in the preview, and the kind
    // decides whether saving is possible. The other fields need no such connection.
    connect(kind_, &QLineEdit::textChanged, this, [this] { refresh(); });
    connect(number_, &QLineEdit::textChanged, this, [this] { refresh(); });

    // A figure made from the user's own image has no page crop to redo.
    if (input_.figure.source != kHumanImageUpload) {
        auto* redo = new QGroupBox(editingText("切り抜きと解説を再調整"), content);
        redo->setObjectName("figure-editor-recrop-section");
        auto* redoLayout = new QVBoxLayout(redo);
        // Without a page there is no crop view, but regeneration stays available and sends the
        // figure's existing crop, since `crop_` then never changes.
        if (input_.page) {
            cropView_ = new PageCropSelectionView(*input_.page, crop_, input_.actor, redo);
            cropView_->setMinimumHeight(420);
            // Keeps `crop_` equal to the selection, so the regenerate button needs no access to
            // the view.
            cropView_->cropChanged = [this](const NormalizedRect& crop) { crop_ = crop; };
            redoLayout->addWidget(cropView_);
        }
        instruction_ = linesEdit("", 2, 5, redo);
        instruction_->setPlaceholderText(editingText("例：タイトルと出典まで含め、右隣の本文は除外"));
        instruction_->setAccessibleName(editingText("仕上がりの希望"));
        instruction_->setObjectName("figure-editor-instruction-field");
        redoLayout->addWidget(instruction_);
        redoLayout->addWidget(editingCaption(
            editingText("大まかな範囲で十分です。余白・タイトル・注記・出典はTomeletがページ全体を見て調整します。"), redo));
        regenerate_ = new QPushButton(readerIcon("sparkles"), editingText("この図表だけ再生成"), redo);
        regenerate_->setObjectName("figure-editor-regenerate-button");
        redoLayout->addWidget(regenerate_, 0, Qt::AlignLeft);
        column->addWidget(redo);
        // Only the rectangle and the wish are handed over. Text typed in the upper group but not
        // saved is dropped when the dialog closes.
        connect(regenerate_, &QPushButton::clicked, this, [this] {
            if (input_.regenerate) input_.regenerate(crop_, instruction_->toPlainText().toStdString());
            accept();
        });
    }
    column->addStretch();

    auto* footer = new QHBoxLayout;
    footer->addStretch();
    auto* close = new QPushButton(editingText("閉じる"), this);
    close->setObjectName("figure-editor-close-button");
    footer->addWidget(close);
    outer->addLayout(footer);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    // Must come after the widgets exist, as it uses the preview and save button directly and sets
    // the first enabled states.
    refresh();
}

// Joins the kind and number exactly as typed, so 図 and 3 show as 図3; unlike figureBadgeText, it
// doesn't translate the kind. A blank kind disables saving, while an empty number is allowed.
void FigureEditorView::refresh() {
    preview_->setText(editingText("表示：") + kind_->text() + number_->text());
    save_->setEnabled(!input_.isGeneratingDescriptions && !text::isBlank(kind_->text().toStdString()));
    // The button is null for a figure made from the user's own image, because the whole recrop
    // group is left out.
    if (regenerate_) regenerate_->setEnabled(!input_.isGeneratingDescriptions);
}

} // namespace tomelet
