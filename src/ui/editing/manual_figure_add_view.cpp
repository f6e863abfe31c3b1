/*
 * Collects what is needed to add a figure by hand, either as a rough range on a page or as a
 * finished image file. The choices and typed texts live in members, while the widgets of the
 * current mode are thrown away and rebuilt whenever the mode or page changes. Edits flow from the
 * widgets into the members at once, so a rebuild can fill the new widgets from them. refresh()
 * then updates the page label, the preview and the add button, and add() passes the members to the
 * callback of the current mode.
 */
#include "ui/editing/editing_caption.h"
#include "ui/editing/manual_figure_add_view.h"

#include "platform/core/text.h"
#include "ui/editing/editing_texts.h"
#include "ui/editing/page_crop_selection_view.h"
#include "ui/qt/reader_icon.h"

#include <QButtonGroup>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

namespace tomelet {
namespace {

std::optional<QString> chooseWithDialog(QWidget* parent) {
    QStringList patterns;
    for (const QByteArray& format : QImageReader::supportedImageFormats())
        patterns << "*." + QString::fromLatin1(format);
    const QString file = QFileDialog::getOpenFileName(parent, editingText("画像を選択…"), {},
                                                      editingText("画像") + " (" + patterns.join(' ') + ")");
    // A cancelled dialog returns an empty name. It becomes nullopt so that the caller skips the
    // import and the image chosen earlier stays.
    if (file.isEmpty()) return std::nullopt;
    return file;
}

} // namespace

// Forms the end of the radio buttons' object names, such as "manual-figure-mode-ai". The
// constructor and setMode() both build names from it, so they keep matching.
std::string rawValue(ManualFigureAddMode mode) { return mode == ManualFigureAddMode::ai ? "ai" : "image"; }

// Returns the Japanese key; the caller passes it through editingText to get the shown text.
std::string label(ManualFigureAddMode mode) {
    return mode == ManualFigureAddMode::ai ? "範囲を自動調整" : "完成画像をそのまま追加";
}

// Starts in the range mode when that is supported and in the image mode otherwise. The picker
// appears only when both are supported.
ManualFigureAddView::ManualFigureAddView(ManualFigureAddInput input, QWidget* parent)
    : QDialog(parent), input_(std::move(input)),
      mode_(input_.supportsAIRefinement ? ManualFigureAddMode::ai : ManualFigureAddMode::image),
      selectedPage_(input_.initialPageNumber) {
    setObjectName("manual-figure-add");
    setWindowTitle(editingText("図表を追加"));
    setMinimumSize(560, 620);
    resize(760, 820);

    auto* outer = new QVBoxLayout(this);
    if (input_.supportsAIRefinement && input_.supportsCustomImage) {
        auto* picker = new QGroupBox(editingText("追加方法"), this);
        picker->setObjectName("manual-figure-mode-picker");
        auto* row = new QHBoxLayout(picker);
        auto* group = new QButtonGroup(picker);
        for (ManualFigureAddMode mode : {ManualFigureAddMode::ai, ManualFigureAddMode::image}) {
            auto* choice = new QRadioButton(editingText(label(mode)), picker);
            choice->setObjectName(QString::fromStdString("manual-figure-mode-" + rawValue(mode)));
            choice->setChecked(mode == mode_);
            group->addButton(choice);
            row->addWidget(choice);
            // A switch toggles two buttons, one off and one on; only the one turned on sets the
            // mode.
            connect(choice, &QRadioButton::toggled, this, [this, mode](bool on) {
                if (on) setMode(mode);
            });
        }
        outer->addWidget(picker);
    }

    auto* pageRow = new QHBoxLayout;
    // At least 1, so a book with a page count of 0 still gives the spin box and the clamp a valid
    // range of 1 to 1.
    const std::int64_t last = std::max<std::int64_t>(input_.pageCount, 1);
    page_ = new QSpinBox(this);
    page_->setObjectName("manual-figure-page-stepper");
    page_->setRange(1, static_cast<int>(std::min<std::int64_t>(last, INT32_MAX)));
    page_->setValue(static_cast<int>(std::clamp<std::int64_t>(selectedPage_, 1, last)));
    // Read back so that the member agrees with the limited value. In a book of 12 pages an initial
    // page of 20 becomes 12, and 0 becomes 1.
    selectedPage_ = page_->value();
    pageLabel_ = new QLabel(this);
    pageRow->addWidget(pageLabel_);
    pageRow->addWidget(page_);
    pageRow->addStretch();
    outer->addLayout(pageRow);
    // Connected after the first setValue, because the handler rebuilds sections inside
    // `modeHost_`, which doesn't exist yet at that point.
    connect(page_, &QSpinBox::valueChanged, this, [this](int value) {
        selectedPage_ = value;
        rebuildModeSections();
    });

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    modeHost_ = new QWidget(scroll);
    // The layout installs itself on the host. rebuildModeSections() casts the host's layout to
    // QVBoxLayout, so the type here has to stay the same.
    new QVBoxLayout(modeHost_);
    scroll->setWidget(modeHost_);
    outer->addWidget(scroll, 1);

    auto* footer = new QHBoxLayout;
    footer->addStretch();
    auto* cancel = new QPushButton(editingText("キャンセル"), this);
    cancel->setObjectName("manual-figure-cancel-button");
    addButton_ = new QPushButton(editingText("追加"), this);
    addButton_->setObjectName("manual-figure-add-button");
    addButton_->setDefault(true);
    footer->addWidget(cancel);
    footer->addWidget(addButton_);
    outer->addLayout(footer);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(addButton_, &QPushButton::clicked, this, &ManualFigureAddView::add);

    // Builds the first sections, and through refresh() sets the page label and the add button. It
    // needs `modeHost_`, `pageLabel_` and `addButton_` to exist.
    rebuildModeSections();
}

void ManualFigureAddView::setMode(ManualFigureAddMode mode) {
    if (mode == mode_) return;
    // Set before the radio button is checked: checking it emits toggled, which calls setMode()
    // again, and that inner call must find the mode unchanged and return.
    mode_ = mode;
    // The picker shows the mode however it was chosen.
    if (auto* choice = findChild<QRadioButton*>(QString::fromStdString("manual-figure-mode-" + rawValue(mode))))
        choice->setChecked(true);
    rebuildModeSections();
}

QString ManualFigureAddView::imageTitle() const { return imageTitleText_; }

// The range mode needs no further input, since there is always a crop to send. The image mode
// needs the bytes of a file that importImage() could open. Running figure work blocks both.
bool ManualFigureAddView::canAdd() const {
    if (input_.isGeneratingDescriptions) return false;
    return mode_ == ManualFigureAddMode::ai || imageData_.has_value();
}

void ManualFigureAddView::refresh() {
    pageLabel_->setText(editingText("紐づけるページ：%lld", {selectedPage_}));
    addButton_->setEnabled(canAdd());
    // The preview and name labels exist only in the image mode; rebuildModeSections() sets both to
    // null in the other.
    if (preview_) {
        QImage image;
        if (imageData_) image.loadFromData(*imageData_);
        preview_->setVisible(!image.isNull());
        if (!image.isNull()) {
            // Only the preview is reduced: a 1000 × 680 image is shown at 500 × 340, while
            // `imageData_` keeps the file's bytes for add(). Images up to 340 high are not
            // enlarged.
            QImage scaled = image.height() > 340 ? image.scaledToHeight(340, Qt::SmoothTransformation) : image;
            preview_->setPixmap(QPixmap::fromImage(scaled));
        }
        nameLabel_->setText(imageName_);
        nameLabel_->setVisible(!image.isNull());
    }
}

// The sections of the mode, built again on a change of mode or page; the
// typed texts live in the view, so nothing is lost by a switch.
void ManualFigureAddView::rebuildModeSections() {
    auto* column = static_cast<QVBoxLayout*>(modeHost_->layout());
    // takeAt hands the layout item to the caller, so it is deleted here, while its widget is
    // deleted separately. The stretch at the end is an item without a widget.
    while (QLayoutItem* item = column->takeAt(0)) {
        // Deletion waits for the event loop, so a widget whose signal is still being handled isn't
        // destroyed under it.
        if (QWidget* widget = item->widget()) widget->deleteLater();
        delete item;
    }
    // These pointed into the sections just scheduled for deletion. They are reset so that
    // refresh() and importImage() don't use the old widgets when the new mode has none.
    preview_ = nullptr;
    nameLabel_ = nullptr;
    titleField_ = nullptr;

    if (mode_ == ManualFigureAddMode::ai) {
        auto* range = new QGroupBox(editingText("図表のおおよその範囲"), modeHost_);
        auto* rangeLayout = new QVBoxLayout(range);
        std::optional<EditingPdfPage> page;
        // Asked again on each rebuild, which is how a new page number in the spin box brings up
        // another page.
        if (input_.pageForLogicalPage) page = input_.pageForLogicalPage(selectedPage_);
        if (page) {
            // The rectangle is kept across page and mode changes: the new view starts from
            // `crop_`, and its callback writes each change back there.
            auto* cropView = new PageCropSelectionView(*page, crop_, input_.actor, range);
            cropView->setMinimumHeight(420);
            cropView->cropChanged = [this](const NormalizedRect& crop) { crop_ = crop; };
            rangeLayout->addWidget(cropView);
        }
        rangeLayout->addWidget(
            editingCaption(editingText("細かく切り抜く必要はありません。図表を含む範囲を大まかに囲ってください。"), range));
        column->addWidget(range);

        auto* wish = new QGroupBox(editingText("仕上がりの希望（任意）"), modeHost_);
        auto* wishLayout = new QVBoxLayout(wish);
        auto* instruction = new QPlainTextEdit(instruction_, wish);
        instruction->setObjectName("manual-figure-instruction-field");
        instruction->setAccessibleName(editingText("仕上がりの希望"));
        instruction->setPlaceholderText(editingText("例：タイトルと出典まで含め、右隣の本文は除外"));
        instruction->setTabChangesFocus(true);
        instruction->setMinimumHeight(instruction->fontMetrics().lineSpacing() * 2 + 12);
        instruction->setMaximumHeight(instruction->fontMetrics().lineSpacing() * 5 + 12);
        // Stores each edit at once, as this field is destroyed by the next rebuild.
        connect(instruction, &QPlainTextEdit::textChanged, this,
                [this, instruction] { instruction_ = instruction->toPlainText(); });
        wishLayout->addWidget(instruction);
        column->addWidget(wish);
    } else {
        auto* finished = new QGroupBox(editingText("完成済みの切り抜き画像"), modeHost_);
        auto* finishedLayout = new QVBoxLayout(finished);
        auto* choose = new QPushButton(readerIcon("photo.badge.plus"), editingText("画像を選択…"), finished);
        choose->setObjectName("manual-figure-choose-image");
        finishedLayout->addWidget(choose, 0, Qt::AlignLeft);
        connect(choose, &QPushButton::clicked, this, [this] {
            // A chooser supplied in the input takes the place of the file dialog; either way, no
            // result means nothing is imported.
            auto file = input_.chooseImageFile ? input_.chooseImageFile(this) : chooseWithDialog(this);
            if (file) importImage(*file);
        });
        preview_ = new QLabel(finished);
        preview_->setObjectName("manual-figure-image-preview");
        preview_->setAlignment(Qt::AlignCenter);
        finishedLayout->addWidget(preview_);
        nameLabel_ = editingCaption({}, finished);
        nameLabel_->setObjectName("manual-figure-image-name");
        finishedLayout->addWidget(nameLabel_);
        finishedLayout->addWidget(editingCaption(editingText("選択した画像は加工せず、そのまま図表として追加します。"), finished));
        column->addWidget(finished);

        auto* shown = new QGroupBox(editingText("表示情報"), modeHost_);
        auto* shownLayout = new QVBoxLayout(shown);
        shownLayout->addWidget(new QLabel(editingText("タイトル"), shown));
        // Filled from the member before the connection is made, so a title typed earlier or taken
        // from a file name returns after a rebuild.
        titleField_ = new QLineEdit(imageTitleText_, shown);
        titleField_->setObjectName("manual-figure-image-title");
        connect(titleField_, &QLineEdit::textChanged, this, [this](const QString& text) { imageTitleText_ = text; });
        shownLayout->addWidget(titleField_);
        shownLayout->addWidget(new QLabel(editingText("メモ（任意）"), shown));
        auto* note = new QPlainTextEdit(imageNote_, shown);
        note->setObjectName("manual-figure-image-note");
        note->setTabChangesFocus(true);
        note->setMinimumHeight(note->fontMetrics().lineSpacing() * 2 + 12);
        note->setMaximumHeight(note->fontMetrics().lineSpacing() * 4 + 12);
        connect(note, &QPlainTextEdit::textChanged, this, [this, note] { imageNote_ = note->toPlainText(); });
        shownLayout->addWidget(note);
        column->addWidget(shown);
    }
    column->addStretch();
    refresh();
}

// Reads the whole file into memory, so later changes to the file don't affect what is added. If it
// can't be opened, the earlier image is dropped too, which disables adding in the image mode.
void ManualFigureAddView::importImage(const QString& path) {
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        imageData_ = file.readAll();
    else
        imageData_.reset();
    const QFileInfo info(path);
    imageName_ = info.fileName();
    // Only a blank title is replaced, so a typed one is kept. The name loses just its last suffix:
    // "plan.v2.png" gives "plan.v2". After that the title is no longer blank, and choosing a
    // second image leaves it as it is.
    if (text::isBlank(imageTitleText_.toStdString())) {
        imageTitleText_ = info.completeBaseName();
        // The field's textChanged handler writes the same text back to the member, which changes
        // nothing.
        if (titleField_) titleField_->setText(imageTitleText_);
    }
    refresh();
}

void ManualFigureAddView::add() {
    // Besides guarding the call, this ensures that `imageData_` holds a value where the image
    // branch dereferences it.
    if (!canAdd()) return;
    if (mode_ == ManualFigureAddMode::image) {
        if (input_.addCustomImage)
            input_.addCustomImage(selectedPage_, imageTitleText_.toStdString(), imageNote_.toStdString(), *imageData_);
    } else if (input_.addManualFigure) {
        // The wish may be empty, and the rectangle is sent even when no page could be shown for
        // selection.
        input_.addManualFigure(selectedPage_, crop_, instruction_.toStdString());
    }
    // Closes as accepted even when the callback for the mode is empty.
    accept();
}

} // namespace tomelet
