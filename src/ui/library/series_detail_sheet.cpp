/*
 * Shows one series as a list of rows that is rebuilt from the store's books whenever these change.
 * Edits don't touch the rows directly: a menu or an alert calls SeriesActions, the result changes
 * the store, and the store's signal leads back to rebuild(). Two members carry state between these
 * steps: volumeEditTarget_ holds the book while its volume alert is open, and lastCount_ lets
 * rebuild() tell a series that has just run empty from one that was empty at the start.
 */
#include "ui/library/series_detail_sheet.h"
#include "ui/library/tinted_panel.h"

#include "library/library_series.h"
#include "platform/core/localization.h"
#include "ui/library/book_card.h"
#include "ui/library/library_palette.h"
#include "ui/library/plain_button.h"
#include "ui/library/series_actions.h"
#include "ui/library/series_stack_card.h"
#include "ui/library/wrapped_label.h"
#include "ui/qt/accessibility.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace tomelet {

namespace {

QString localizedText(std::string_view japanese) { return QString::fromStdString(localized(japanese)); }

QToolButton* menuButton(const QString& accessibleName, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    // InstantPopup opens the menu on the press itself; the style sheet below removes the arrow Qt
    // would draw with the icon.
    button->setPopupMode(QToolButton::InstantPopup);
    button->setIcon(librarySymbol("ellipsis.circle", libraryPalette::primaryText()));
    button->setIconSize(QSize(18, 18));
    button->setAccessibleName(accessibleName);
    button->setStyleSheet(QStringLiteral("QToolButton::menu-indicator{image:none;}"));
    return button;
}


// A text-field alert: title, message, a field and "変更" / "キャンセル".
QDialog* textAlert(QWidget* parent, const QString& objectName, const QString& title, const QString& message,
                   const QString& placeholder, const QString& prefill, std::function<void(const QString&)> apply) {
    // Returns at once, as open() doesn't block; the typed text arrives later through apply. The
    // dialog deletes itself when it closes, so callers may connect to the returned pointer but
    // must not hold on to it.
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(objectName);
    dialog->setWindowTitle(title);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* column = new QVBoxLayout(dialog);
    auto* heading = new QLabel(title);
    heading->setTextFormat(Qt::PlainText);
    heading->setFont(libraryFont(LibraryTextStyle::headline));
    column->addWidget(heading);
    if (!message.isEmpty()) {
        auto* label = new QLabel(message);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        column->addWidget(label);
    }
    auto* field = new QLineEdit(prefill);
    field->setObjectName(QStringLiteral("alert-field"));
    field->setPlaceholderText(placeholder);
    column->addWidget(field);
    auto* buttons = new QDialogButtonBox;
    auto* change = buttons->addButton(localizedText("変更"), QDialogButtonBox::AcceptRole);
    change->setObjectName(QStringLiteral("alert-change"));
    change->setDefault(true);
    auto* cancel = buttons->addButton(localizedText("キャンセル"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("alert-cancel"));
    column->addWidget(buttons);
    // The alert closes first; the call, if any, runs after.
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, [dialog, field, apply = std::move(apply)] {
        // Read before accept(), which closes the dialog and so starts its deletion, the field
        // included.
        const QString typed = field->text();
        dialog->accept();
        apply(typed);
    });
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    dialog->open();
    return dialog;
}

} // namespace

SeriesDetailSheet::SeriesDetailSheet(std::string seriesId, LibraryStore& store, SeriesActions& actions,
                                     std::function<void(const Book&)> openBook, QWidget* parent)
    : QDialog(parent), seriesId_(std::move(seriesId)), store_(store), actions_(actions),
      openBook_(std::move(openBook)), title_(new WrappedLabel), count_(new QLabel), rows_(new QVBoxLayout) {
    // Uses the member, because the parameter has been moved from by now.
    setObjectName(QString::fromStdString("series-detail-" + seriesId_));
    setWindowModality(Qt::WindowModal);
    setFixedSize(480, 540);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(14);

    auto* header = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->setSpacing(3);
    QFont titleFont = libraryFont(LibraryTextStyle::title3, true);
    titleFont.setWeight(QFont::Bold);
    title_->setTextFont(titleFont);
    title_->setMaxLines(2);
    titles->addWidget(title_);
    count_->setTextFormat(Qt::PlainText);
    count_->setFont(libraryFont(LibraryTextStyle::caption));
    titles->addWidget(count_);
    header->addLayout(titles, 1);
    auto* seriesMenu = menuButton(localizedText("シリーズの操作"), this);
    seriesMenu->setObjectName(QStringLiteral("series-menu"));
    auto* menu = new QMenu(seriesMenu);
    menu->addAction(localizedText("シリーズ名を変更…"), this, [this] { openRenameDialog(); });
    seriesMenu->setMenu(menu);
    header->addWidget(seriesMenu, 0, Qt::AlignTop);
    auto* close = new QPushButton(localizedText("閉じる"));
    close->setObjectName(QStringLiteral("series-close"));
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    header->addWidget(close, 0, Qt::AlignTop);
    column->addLayout(header);

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* list = new QWidget;
    rows_->setParent(nullptr);
    list->setLayout(rows_);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(8);
    scroll->setWidget(list);
    column->addWidget(scroll, 1);

    // The direct rebuild() below fills the sheet for the first time; later ones come from this
    // signal.
    booksChanged_ = store_.books.changed.connect([this] { rebuild(); });
    rebuild();
    lastCount_ = volumes().size();
}

// Returns copies, so sorting leaves the store's own order alone and callers can keep the books
// past a store change. Books without a series are skipped.
std::vector<Book> SeriesDetailSheet::volumes() const {
    std::vector<Book> out;
    for (const auto& book : *store_.books) {
        if (book.seriesId && *book.seriesId == seriesId_) out.push_back(book);
    }
    sortInSeriesOrder(out);
    return out;
}

// Looked up afresh each time: a rename shows here once the store's books carry the new title.
QString SeriesDetailSheet::sheetTitle() const {
    const auto books = volumes();
    if (!books.empty() && books.front().seriesTitle) return QString::fromStdString(*books.front().seriesTitle);
    return localizedText("シリーズ");
}

void SeriesDetailSheet::rebuild() {
    const auto books = volumes();
    title_->setText(sheetTitle());
    title_->setColour(libraryPalette::primaryText());
    count_->setText(QString::fromStdString(localizedCount("全%lld冊", "book count", static_cast<std::int64_t>(books.size()))));
    setTextColour(count_, libraryPalette::secondaryText());
    // The old rows go at once, with their buttons and menus. The stretch at the end has no widget,
    // so widget() is null there and only the item is deleted.
    while (auto* item = rows_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const auto& book : books) {
        auto* row = new TintedPanel(0.045, 10);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(10, 10, 10, 10);
        line->setSpacing(12);
        auto* open = new PlainButton;
        open->setObjectName(QString::fromStdString("series-volume-" + book.id));
        auto* label = new QHBoxLayout(open);
        label->setContentsMargins(0, 0, 0, 0);
        label->setSpacing(12);
        // Corner radius 4, no placeholder symbol, spinner size 12. set() reads the book during the
        // call and keeps no pointer to it, so a pointer into this local vector is enough.
        auto* thumbnail = new SeriesCoverFront(4, false, 12);
        thumbnail->setObjectName(QString::fromStdString("series-thumbnail-" + book.id));
        thumbnail->setFixedSize(44, 60);
        thumbnail->set(&book, book.id);
        label->addWidget(thumbnail);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(3);
        texts->addStretch(1);
        auto* title = new WrappedLabel;
        QFont bold = libraryFont(LibraryTextStyle::callout, true);
        bold.setWeight(QFont::Bold);
        title->setTextFont(bold);
        title->setMaxLines(2);
        title->setColour(libraryPalette::primaryText());
        title->setText(QString::fromStdString(book.title));
        texts->addWidget(title);
        const auto volume = seriesVolumeLabel(book);
        auto* volumeLabel = new QLabel(volume ? QString::fromStdString(*volume) : localizedText("巻数未設定"));
        volumeLabel->setTextFormat(Qt::PlainText);
        volumeLabel->setFont(libraryFont(LibraryTextStyle::caption));
        setTextColour(volumeLabel, libraryPalette::secondaryText());
        // Lets a click on the label reach the button around it, as the thumbnail does in its own
        // constructor.
        volumeLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
        texts->addWidget(volumeLabel);
        texts->addStretch(1);
        label->addLayout(texts, 1);
        label->addSpacing(4);
        // One phrase for the whole button, for example "A、巻数未設定" for a book titled A without a
        // number.
        setAccessibility(open, open->objectName(),
                         QString::fromStdString(book.title) + QStringLiteral("、") + volumeLabel->text());
        // Captures the book by value: the vector it comes from ends with this function, while the
        // button lives until the next rebuild.
        connect(open, &QPushButton::clicked, this, [this, book] {
            if (openBook_) openBook_(book);
        });
        line->addWidget(open, 1);

        auto* menuOwner = menuButton(QString::fromStdString(book.title) + localizedText("の操作"), row);
        menuOwner->setObjectName(QString::fromStdString("series-volume-menu-" + book.id));
        auto* menu = new QMenu(menuOwner);
        menu->addAction(localizedText("巻数を変更…"), this, [this, book] { openVolumeDialog(book); });
        menu->addAction(localizedText("シリーズから外す"), this, [this, book] { actions_.removeBookFromSeries(book); });
        menuOwner->setMenu(menu);
        line->addWidget(menuOwner);
        rows_->addWidget(row);
    }
    // Takes up the spare height, so that a few rows stay at the top instead of spreading out.
    rows_->addStretch(1);
    // Only a change to no volumes closes the sheet, never the first look.
    if (books.empty() && lastCount_ != 0 && isVisible()) {
        // Reached when, say, the last look found one volume and this one none; none both times
        // leaves the sheet open. The count is zeroed before reject(), so a rebuild set off by the
        // closing doesn't reject again.
        lastCount_ = 0;
        reject();
        return;
    }
    // Also recorded while the sheet is hidden: a series that runs empty then counts as 0, and
    // showing the sheet later doesn't close it.
    lastCount_ = books.size();
}

QDialog* SeriesDetailSheet::openVolumeDialog(const Book& book) {
    // Kept as a copy until the alert ends, since the store may change meanwhile and the row that
    // asked may be gone.
    volumeEditTarget_ = book;
    const QString prefill = book.seriesVolume ? QString::number(*book.seriesVolume) : QString();
    const QString message = QString::fromStdString(
        localizedFormat("「%@」の巻数を入力してください。空にすると巻数未設定になります。", {book.title}));
    auto* dialog = textAlert(this, QStringLiteral("series-volume-dialog"), localizedText("巻数を変更"), message, localizedText("巻数"),
                             prefill, [this](const QString& typed) { applyVolumeEdit(typed); });
    // A rejection forgets the target; accepting leaves it in place for applyVolumeEdit(), which
    // runs after the alert has closed.
    connect(dialog, &QDialog::rejected, this, [this] { volumeEditTarget_.reset(); });
    return dialog;
}

QDialog* SeriesDetailSheet::openRenameDialog() {
    return textAlert(this, QStringLiteral("series-rename-dialog"), localizedText("シリーズ名を変更"), {}, localizedText("シリーズ名"),
                     sheetTitle(), [this](const QString& typed) { commitRename(typed); });
}

void SeriesDetailSheet::applyVolumeEdit(const QString& typed) {
    // Takes the target and empties the member in one step, so a second call for the same edit
    // finds none and sends nothing.
    auto target = std::exchange(volumeEditTarget_, std::nullopt);
    if (!target) return;
    const auto entry = parseSeriesVolumeText(typed.toStdString());
    switch (entry.kind) {
    // Refused text sends nothing, so the old number stays although the alert has closed. Clearing
    // is a case of its own and sends nullopt, not a number.
    case SeriesVolumeEntry::Kind::refused: return;
    case SeriesVolumeEntry::Kind::clear: actions_.setVolume(*target, std::nullopt); return;
    case SeriesVolumeEntry::Kind::volume: actions_.setVolume(*target, entry.volume); return;
    }
}

void SeriesDetailSheet::commitRename(const QString& typed) {
    const auto title = trimmedSeriesDialogText(typed.toStdString());
    // A title that trims to nothing ends here without a call, leaving the series as it was.
    if (title.empty()) return;
    actions_.renameSeries(seriesId_, title);
}

} // namespace tomelet
