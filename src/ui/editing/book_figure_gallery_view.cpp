/*
 * Shows a book's figures as a grid of cards in a dialog and turns clicks on them into calls to the
 * callbacks held in input_. That struct is the single state: the setters change one field and call
 * refresh, which derives the toolbar, the page shown and the grid's count from it. The grid makes
 * FigureCards through one lambda and fills them through bindCard, which also wires each card's
 * click and menu. Card handlers keep a figure's id and look it up again when they fire, so a list
 * replaced in the meantime does no harm. Adding and editing open sheets that report back through
 * lambdas on the gallery.
 */
#include "ui/editing/book_figure_gallery_view.h"

#include "ui/editing/editing_caption.h"
#include "ui/editing/editing_texts.h"
#include "ui/editing/figure_editor_view.h"
#include "ui/editing/manual_figure_add_view.h"
#include "ui/qt/destructive_confirmation.h"
#include "ui/qt/lazy_cell_grid.h"
#include "ui/qt/reader_icon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tomelet {
namespace {

// Figures whose source equals this string are not offered "regenerate" by cardActions; they can
// still be edited or deleted if those callbacks are set.
constexpr const char* kHumanImageUpload = "human-image-upload";
// The narrowest column; wider views get more columns.
constexpr int kCardWidth = 236;
// The height is the same for every card: the picture takes 220 of the 390, which leaves 170 for
// the text block, or 144 inside its top and bottom margins of 13.
constexpr int kCardHeight = 390;
constexpr int kThumbnailHeight = 220;

// Chooses by the widget's own palette rather than a global setting, so the colour follows the
// theme the gallery was given. A window lightness below 0.5 counts as dark and gets the brighter
// orange.
QColor accentOrange(const QWidget& widget) {
    const bool dark = widget.palette().color(QPalette::Window).lightnessF() < 0.5;
    return dark ? QColor::fromRgbF(0.949f, 0.549f, 0.306f) : QColor::fromRgbF(0.659f, 0.263f, 0.059f);
}

// One card of the grid: the figure's picture over its badge, title,
// description and purpose; a click opens its page.
class FigureCard : public QWidget {
public:
    // Builds the empty widgets only; texts, colours, the menu and the click handler come from
    // bindCard. What varies between figures belongs there, since one card can be bound more than
    // once.
    FigureCard(FigureThumbnailServices services, QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        thumbnail = new FigureThumbnail(services, this);
        thumbnail->setFixedHeight(kThumbnailHeight);
        thumbnail->setContentsMargins(1, 1, 1, 0);
        column->addWidget(thumbnail);
        auto* text = new QWidget(this);
        auto* textColumn = new QVBoxLayout(text);
        textColumn->setContentsMargins(13, 13, 13, 13);
        textColumn->setSpacing(9);
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        badge = new QLabel(text);
        badge->setObjectName("figure-card-badge");
        current = new QLabel(editingText("現在"), text);
        current->setObjectName("figure-card-current");
        pageLabel = editingCaption({}, text);
        row->addWidget(badge);
        row->addWidget(current);
        row->addStretch();
        row->addWidget(pageLabel);
        textColumn->addLayout(row);
        title = new QLabel(text);
        title->setWordWrap(true);
        QFont headline = title->font();
        headline.setBold(true);
        title->setFont(headline);
        // Measured after the bold font is set, so the limit fits two lines of that font: with a
        // line spacing of 20 the title gets at most 42 pixels. Longer titles are cut off instead
        // of pushing the description down.
        title->setMaximumHeight(title->fontMetrics().lineSpacing() * 2 + 2);
        textColumn->addWidget(title);
        description = new QLabel(text);
        description->setWordWrap(true);
        description->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // The description has the only stretch in this column, so it takes whatever height the
        // badge row, title and purpose leave.
        textColumn->addWidget(description, 1);
        purpose = editingCaption({}, text);
        purpose->setMaximumHeight(purpose->fontMetrics().lineSpacing() * 3 + 2);
        textColumn->addWidget(purpose);
        column->addWidget(text, 1);
        // A direct child of the card that is in no layout, so that it can float over the picture;
        // resizeEvent gives it its place.
        actions = new QToolButton(this);
        actions->setObjectName("figure-card-actions");
        actions->setAccessibleName(editingText("図表の操作"));
        actions->setText(QStringLiteral("•••"));
        actions->setFixedSize(32, 32);
        // The button has no action of its own: pressing it opens the menu that bindCard sets.
        actions->setPopupMode(QToolButton::InstantPopup);
        actions->setAutoRaise(true);
        // Readable over a dark picture too.
        actions->setStyleSheet("QToolButton { background: rgba(255, 255, 255, 210); border-radius: 16px; color: black; }"
                               "QToolButton::menu-indicator { image: none; }");
    }

    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        // Keeps the button 4 pixels from the top right corner: on a card 236 wide it sits at x =
        // 236 - 32 - 4 = 200. Raising it keeps it above the thumbnail, which fills the same area.
        actions->move(width() - actions->width() - 4, 4);
        actions->raise();
    }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // The inset of 1 leaves room for the outline. A pen is centred on its path, so the 2 pixel
        // pen of the current page reaches one pixel outwards, just to the widget's edge.
        const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
        shape.addRoundedRect(box, 14, 14);
        painter.fillPath(shape, palette().color(QPalette::Base));
        // The picture sits on white paper, inside the card's rounded corners.
        QPainterPath paper;
        // Intersecting a plain rectangle with the rounded card gives white paper with round upper
        // corners and a straight lower edge at the thumbnail's height.
        paper.addRect(QRectF(0, 0, width(), kThumbnailHeight));
        painter.fillPath(shape.intersected(paper), Qt::white);
        QColor line = palette().color(QPalette::WindowText);
        line.setAlphaF(0.16f);
        painter.setPen(isCurrentPage ? QPen(accentOrange(*this), 2) : QPen(line, 1));
        painter.drawPath(shape);
    }

    void mouseReleaseEvent(QMouseEvent* event) override {
        // The position test drops a press that was dragged off the card before release. The
        // handler comes last because it may close the whole gallery.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && open) open();
    }

    FigureThumbnail* thumbnail = nullptr;
    QLabel* badge = nullptr;
    QLabel* current = nullptr;
    QLabel* pageLabel = nullptr;
    QLabel* title = nullptr;
    QLabel* description = nullptr;
    QLabel* purpose = nullptr;
    QToolButton* actions = nullptr;
    // Read by paintEvent to choose the outline; whoever changes it has to call update(), as
    // bindCard does.
    bool isCurrentPage = false;
    // Empty until bindCard has run, which is why mouseReleaseEvent tests it first.
    std::function<void()> open;
};

} // namespace

// Only an absent description counts as missing: of three figures, one without a value is enough
// for the first title. An empty list gives the second title, but refresh disables the button in
// that case.
std::string figureGenerateButtonTitle(const std::vector<BookFigure>& figures) {
    const bool missing =
        std::any_of(figures.begin(), figures.end(), [](const BookFigure& figure) { return !figure.description; });
    return missing ? "切り抜き・解説を生成" : "切り抜き・解説を再生成";
}

// Decides once, from the callbacks present, which controls exist. Those left out stay null
// pointers, and refresh has to test for them. The closing refresh puts the first values into what
// was built here.
BookFigureGalleryView::BookFigureGalleryView(BookFigureGalleryInput input, QWidget* parent)
    : QDialog(parent), input_(std::move(input)) {
    setObjectName("book-figure-gallery");
    setWindowTitle(editingText("図表ギャラリー"));
    setMinimumSize(360, 520);
    resize(860, 760);
    // Either way of adding is enough for the buttons; the sheet itself is told in showAddFigure
    // which of the two it may offer.
    const bool canAdd = input_.addManualFigure || input_.addCustomImage;

    auto* outer = new QVBoxLayout(this);
    auto* toolbar = new QHBoxLayout;
    auto* close = new QPushButton(editingText("閉じる"), this);
    close->setObjectName("figure-gallery-close");
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    toolbar->addWidget(close);
    toolbar->addStretch();
    count_ = editingCaption({}, this);
    count_->setObjectName("figure-gallery-count");
    toolbar->addWidget(count_);
    if (input_.generateDescriptions) {
        generate_ = new QPushButton(this);
        generate_->setObjectName("generate-figure-descriptions-button");
        // While generating, the button's label is a small busy bar.
        auto* busy = new QProgressBar(generate_);
        busy->setObjectName("generate-figure-descriptions-progress");
        // A range from 0 to 0 makes QProgressBar show a moving busy indicator instead of a share
        // of work done.
        busy->setRange(0, 0);
        busy->setTextVisible(false);
        busy->setFixedSize(56, 8);
        auto* inside = new QHBoxLayout(generate_);
        inside->setContentsMargins(12, 0, 12, 0);
        inside->addWidget(busy, 0, Qt::AlignCenter);
        connect(generate_, &QPushButton::clicked, this, [this] { input_.generateDescriptions(); });
        toolbar->addWidget(generate_);
    }
    // The toolbar, the empty page and the hint above the grid each get a button from here, and all
    // open the same sheet. The parent differs so that each button belongs to the page it is shown
    // on.
    auto makeAdd = [&](QWidget* parent) {
        auto* button = new QPushButton(readerIcon("plus"), editingText("図表を追加"), parent);
        connect(button, &QPushButton::clicked, this, &BookFigureGalleryView::showAddFigure);
        return button;
    };
    if (canAdd) {
        addToolbar_ = makeAdd(this);
        addToolbar_->setObjectName("add-figure-button");
        toolbar->addWidget(addToolbar_);
    }
    outer->addLayout(toolbar);

    content_ = new QStackedLayout;
    auto* empty = new QWidget(this);
    empty->setObjectName("figure-gallery-empty");
    auto* emptyColumn = new QVBoxLayout(empty);
    emptyColumn->addStretch();
    auto* emptyTitle = new QLabel(editingText("図表が見つかりませんでした"), empty);
    emptyTitle->setAlignment(Qt::AlignCenter);
    QFont big = emptyTitle->font();
    big.setPointSizeF(big.pointSizeF() * 1.3);
    big.setBold(true);
    emptyTitle->setFont(big);
    emptyColumn->addWidget(emptyTitle);
    auto* emptyText = editingCaption(editingText("必要な図表は、ページから範囲を指定して追加できます。"), empty);
    emptyText->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(emptyText);
    if (canAdd) {
        addEmpty_ = makeAdd(empty);
        emptyColumn->addSpacing(18);
        emptyColumn->addWidget(addEmpty_, 0, Qt::AlignCenter);
    }
    emptyColumn->addStretch();
    // This page must be added before the scroll area: refresh selects by number, 0 for the empty
    // page and 1 for the list.
    content_->addWidget(empty);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    auto* listed = new QWidget(scroll);
    auto* listedColumn = new QVBoxLayout(listed);
    listedColumn->setContentsMargins(20, 20, 20, 20);
    listedColumn->setSpacing(16);
    // The grid finds its scroll area through its ancestors: in place first.
    scroll->setWidget(listed);
    if (canAdd) {
        auto* hintRow = new QHBoxLayout;
        hintRow->addWidget(editingCaption(editingText("足りない図表は、ページのおおよその範囲または完成画像から追加できます。"), listed), 1);
        addHint_ = makeAdd(listed);
        hintRow->addWidget(addHint_);
        listedColumn->addLayout(hintRow);
    }
    // The factory reads grid_ when it runs, not when the lambda is made, so cards get the finished
    // grid as their parent. Both lambdas use input_ through this and therefore see the current
    // figures.
    grid_ = new LazyCellGrid([this] { return new FigureCard(input_.thumbnails, grid_); },
                             [this](QWidget* cell, std::size_t index) { bindCard(cell, index); }, listed);
    LazyCellGrid::Metrics metrics;
    metrics.cellWidth = kCardWidth;
    metrics.cellHeight = kCardHeight;
    metrics.columnSpacing = 18;
    metrics.rowSpacing = 18;
    grid_->setMetrics(metrics);
    listedColumn->addWidget(grid_, 1);
    content_->addWidget(scroll);
    outer->addLayout(content_, 1);
    refresh();
}

// The comparison comes before the move, so a repeated publication of the same list costs no
// rebuild. Code that holds a reference into the old list must not use it after this call, because
// the vector is replaced.
void BookFigureGalleryView::setFigures(std::vector<BookFigure> figures) {
    if (figures == input_.figures) return;
    input_.figures = std::move(figures);
    refresh();
}

void BookFigureGalleryView::setCurrentPage(std::int64_t page) {
    if (page == input_.currentPage) return;
    input_.currentPage = page;
    refresh();
}

// The flag reaches further than the toolbar: bindCard disables the card menus by it and
// runCardAction refuses to act. A sheet gets the value that holds when it is opened.
void BookFigureGalleryView::setGeneratingDescriptions(bool generating) {
    if (generating == input_.isGeneratingDescriptions) return;
    input_.isGeneratingDescriptions = generating;
    refresh();
}

// Brings every control in line with input_. It can run at any time and any number of times, since
// it reads only the stored state and never what the widgets show.
void BookFigureGalleryView::refresh() {
    const bool generating = input_.isGeneratingDescriptions;
    count_->setText(QString::fromStdString(
        localizedCount("%lld件", "figure count", static_cast<std::int64_t>(input_.figures.size()))));
    if (generate_) {
        // Text and icon are cleared while generating because the busy bar is laid out inside the
        // button, in the place where they would be drawn.
        generate_->setText(generating ? QString() : editingText(figureGenerateButtonTitle(input_.figures)));
        generate_->setIcon(generating ? QIcon() : readerIcon("sparkles"));
        // 80 is the bar's width of 56 plus the inner layout's margins of 12 on either side;
        // without it the button, having lost its text, could become narrower than the bar.
        generate_->setMinimumWidth(generating ? 80 : 0);
        // Found by the object name set in the constructor. The result is used without a test, so
        // the two strings must stay the same.
        generate_->findChild<QProgressBar*>("generate-figure-descriptions-progress")->setVisible(generating);
        generate_->setEnabled(!generating && !input_.figures.empty());
    }
    for (QPushButton* add : {addToolbar_, addEmpty_, addHint_})
        if (add) add->setEnabled(!generating);
    content_->setCurrentIndex(input_.figures.empty() ? 0 : 1);
    grid_->setCount(input_.figures.size());
}

// Works out the offer from the callbacks and the figure's source. With all callbacks set, an
// uploaded image gives "edit" and "exclude", while other figures give all three. The order is also
// the menu's order, and runCardAction accepts nothing that is not in this list.
std::vector<std::string> BookFigureGalleryView::cardActions(const BookFigure& figure) const {
    std::vector<std::string> actions;
    if (input_.regenerateFigure || input_.saveFigureText) actions.push_back("edit");
    if (input_.regenerateFigure && figure.source != kHumanImageUpload) actions.push_back("regenerate");
    if (input_.excludeFigure) actions.push_back("exclude");
    return actions;
}

void BookFigureGalleryView::bindCard(QWidget* cell, std::size_t index) {
    // The cast is unchecked and relies on the grid's factory making nothing but FigureCards.
    auto* card = static_cast<FigureCard*>(cell);
    // at() throws for an index outside the list, so the grid's count has to match the list's size;
    // refresh passes it on after each change.
    const BookFigure& figure = input_.figures.at(index);
    const auto page = input_.pageForLogicalPage ? input_.pageForLogicalPage(figure.pageNumber) : std::nullopt;
    // Named after the page, not the figure, so two figures on one page share a name.
    card->setObjectName(QStringLiteral("figure-card-page-%1").arg(figure.pageNumber));
    const QString badge = figureBadgeText(figure);
    card->setAccessibleName(
        editingText("%@ %@、%lldページを開く", {badge.toStdString(), figure.title, figure.pageNumber}));
    card->thumbnail->setFigure(figure, page);
    const QColor accent = accentOrange(*card);
    card->badge->setText(badge);
    // The badge's background is the text colour at alpha 28 of 255, about 11 percent. In a light
    // theme this gives the text #a8430f on rgba(168,67,15,28).
    card->badge->setStyleSheet(QStringLiteral("color:%1;background:rgba(%2,%3,%4,28);border-radius:9px;padding:4px 8px;"
                                              "font-weight:600;")
                                   .arg(accent.name())
                                   .arg(accent.red())
                                   .arg(accent.green())
                                   .arg(accent.blue()));
    card->isCurrentPage = figure.pageNumber == input_.currentPage;
    card->current->setVisible(card->isCurrentPage);
    card->current->setStyleSheet(QStringLiteral("color:%1;font-weight:600;").arg(accent.name()));
    card->pageLabel->setText(QStringLiteral("p.%1").arg(figure.pageNumber));
    card->title->setText(QString::fromStdString(figure.title));
    // An absent and an empty description are treated alike: both show the placeholder text in the
    // placeholder colour.
    const bool described = figure.description && !figure.description->empty();
    card->description->setText(described ? QString::fromStdString(*figure.description)
                                         : editingText("解説はまだありません"));
    // Cleared for a figure without a description, so that a card bound again does not keep the
    // name of the figure it showed before.
    card->description->setObjectName(described ? QStringLiteral("figure-description-page-%1").arg(figure.pageNumber)
                                               : QString());
    card->description->setForegroundRole(described ? QPalette::WindowText : QPalette::PlaceholderText);
    const bool hasPurpose = figure.purpose && !figure.purpose->empty();
    card->purpose->setText(hasPurpose ? editingText("本文での役割：") + QString::fromStdString(*figure.purpose) : QString());
    // A hidden label takes no space in the layout, so the description gains its height.
    card->purpose->setVisible(hasPurpose);

    const auto actions = cardActions(figure);
    card->actions->setVisible(!actions.empty());
    card->actions->setEnabled(!input_.isGeneratingDescriptions);
    // Each binding makes a new menu owned by the button, so the former one is deleted here or they
    // would pile up. On the first binding the pointer is null and the delete does nothing.
    delete card->actions->menu();
    if (!actions.empty()) {
        auto* menu = new QMenu(card->actions);
        for (const auto& action : actions) {
            // The line sets deletion apart from the other entries; it is left out when deletion is
            // the only one.
            if (action == "exclude" && !menu->isEmpty()) menu->addSeparator();
            const char* title = action == "edit" ? "編集…" : action == "regenerate" ? "この図表だけ再生成" : "図表を削除";
            const char* symbol = action == "edit" ? "slider.horizontal.3" : action == "regenerate" ? "sparkles" : "trash";
            QAction* entry = menu->addAction(readerIcon(symbol), editingText(title));
            entry->setObjectName(QString::fromStdString("figure-card-" + action));
            // Keeps the id instead of a reference, because setFigures may replace the list before
            // the entry is chosen. If the figure is gone by then, the loop finds nothing and the
            // click has no effect.
            connect(entry, &QAction::triggered, this,
                    [this, id = figure.id, action] {
                        for (const auto& f : input_.figures)
                            if (f.id == id) return runCardAction(f, action);
                    });
        }
        card->actions->setMenu(menu);
    }
    card->open = [this, id = figure.id] {
        for (const auto& f : input_.figures)
            if (f.id == id) return openFigure(f);
    };
    // The outline depends on isCurrentPage, a plain field whose change does not repaint the card
    // by itself.
    card->update();
}

void BookFigureGalleryView::runCardAction(const BookFigure& figure, const std::string& action) {
    // The store ignores figure work while the book's figures are being
    // generated; the actions are off rather than silently dropped.
    if (input_.isGeneratingDescriptions) return;
    // Checking the offer again also guarantees that the callbacks called below are set, for they
    // are not tested one by one. An unknown or withheld action ends here.
    const auto offered = cardActions(figure);
    if (std::find(offered.begin(), offered.end(), action) == offered.end()) return;
    if (action == "edit") {
        showEditor(figure);
    } else if (action == "regenerate") {
        // Runs again with the figure's present crop and no instruction; changing either is left to
        // the editor.
        input_.regenerateFigure(figure, figure.crop, "");
    } else if (action == "exclude") {
        // A copy, because box.exec() below runs an event loop in which setFigures may replace the
        // list that the reference points into.
        excludingFigure_ = figure;
        // When set, this function gives the answer at once and no message box appears.
        if (confirmExclusion) {
            answerExclusion(confirmExclusion(figure));
            return;
        }
        QMessageBox box(QMessageBox::Warning, editingText("この図表を削除しますか？"),
                        editingText("この図表を削除しますか？"), QMessageBox::NoButton, this);
        box.setInformativeText(editingText("この図表をギャラリーから削除します。この操作は元に戻せません。"));
        box.setObjectName("figure-exclusion-confirmation");
        auto* remove = addDestructiveConfirmationButtons(box, editingText("削除する"), editingText("キャンセル"));
        box.exec();
        // Only the delete button confirms; cancelling or closing the box in another way counts as
        // no.
        answerExclusion(box.clickedButton() == remove);
    }
}

// The figure is forgotten whatever the answer was, so a second call without a new request does
// nothing.
void BookFigureGalleryView::answerExclusion(bool confirmed) {
    if (confirmed && excludingFigure_ && input_.excludeFigure) input_.excludeFigure(*excludingFigure_);
    excludingFigure_.reset();
}

void BookFigureGalleryView::openFigure(const BookFigure& figure) {
    if (input_.selectPage) input_.selectPage(figure.pageNumber);
    accept();
}

// A sheet over the gallery is a window of its own: it takes the gallery's
// colours (the reader's theme) when it opens, and the reader hands it each
// later theme, as it does the gallery.
void BookFigureGalleryView::takeTheme(QDialog* sheet) {
    // A widget that is a window does not take its parent's palette by default; this attribute
    // turns the inheritance on.
    sheet->setAttribute(Qt::WA_WindowPropagation);
    sheet->setPalette(palette());
}

// Gives the sheet the page and the generating flag as they are now, but callbacks that go through
// the gallery's input_ when they are called. The sheet has the gallery as parent, which keeps the
// captured pointer valid while the sheet lives.
void BookFigureGalleryView::showAddFigure() {
    ManualFigureAddInput add;
    add.initialPageNumber = input_.currentPage;
    add.pageCount = input_.pageCount;
    add.pageForLogicalPage = input_.pageForLogicalPage;
    // The presence of a callback becomes a plain flag here, since the wrappers below are always
    // set and would not show the sheet which ways of adding exist.
    add.supportsAIRefinement = static_cast<bool>(input_.addManualFigure);
    add.supportsCustomImage = static_cast<bool>(input_.addCustomImage);
    add.addManualFigure = [this](std::int64_t page, const NormalizedRect& crop, const std::string& instruction) {
        if (input_.addManualFigure) input_.addManualFigure(page, crop, instruction);
    };
    add.addCustomImage = [this](std::int64_t page, const std::string& title, const std::string& note,
                                const QByteArray& image) {
        if (input_.addCustomImage) input_.addCustomImage(page, title, note, image);
    };
    add.isGeneratingDescriptions = input_.isGeneratingDescriptions;
    add.chooseImageFile = input_.chooseImageFile;
    add.actor = input_.thumbnails.actor;
    auto* sheet = new ManualFigureAddView(std::move(add), this);
    takeTheme(sheet);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    openedSheet_ = sheet;
    // The comparison matters when a second sheet was opened before the first was destroyed: the
    // late signal of the first must not clear the pointer to the second. The captured pointer is
    // only compared, never followed.
    connect(sheet, &QObject::destroyed, this, [this, sheet] {
        if (openedSheet_ == sheet) openedSheet_ = nullptr;
    });
    // open() returns at once, so the gallery goes on receiving new figures while the sheet is
    // shown.
    sheet->open();
}

// The sheet and both lambdas hold their own copies of the figure. A save or regeneration therefore
// names the figure as it was when the editor opened, even if the list has changed since.
void BookFigureGalleryView::showEditor(const BookFigure& figure) {
    FigureEditorInput edit;
    edit.figure = figure;
    if (input_.pageForLogicalPage) edit.page = input_.pageForLogicalPage(figure.pageNumber);
    edit.regenerate = [this, figure](const NormalizedRect& crop, const std::string& instruction) {
        if (input_.regenerateFigure) input_.regenerateFigure(figure, crop, instruction);
    };
    edit.saveText = [this, figure](const std::string& kind, const std::string& number, const std::string& title,
                                   const std::string& description, const std::string& purpose) {
        if (input_.saveFigureText) input_.saveFigureText(figure, kind, number, title, description, purpose);
    };
    edit.isGeneratingDescriptions = input_.isGeneratingDescriptions;
    edit.actor = input_.thumbnails.actor;
    auto* sheet = new FigureEditorView(std::move(edit), this);
    takeTheme(sheet);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    openedSheet_ = sheet;
    connect(sheet, &QObject::destroyed, this, [this, sheet] {
        if (openedSheet_ == sheet) openedSheet_ = nullptr;
    });
    sheet->open();
}

// Lets callers open the gallery knowing only QDialog. The parent owns the result; without one, the
// caller has to delete it.
QDialog* makeBookFigureGallery(BookFigureGalleryInput input, QWidget* parent) {
    return new BookFigureGalleryView(std::move(input), parent);
}

} // namespace tomelet
