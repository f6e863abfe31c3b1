/*
 * Shows a book's recognised structure in a dialog with three tabs: the regions read on the current
 * page, the section list of the whole book, and the state of its Markdown and HTML exports. Each
 * tab is drawn from stored state by its own rebuild method, which throws the old widgets away, so
 * a change means setting the state first and rebuilding after. The page and document tabs change
 * when the owner hands in new data. The export tab gets its data from two backend requests run on
 * workers, whose joint result is posted back to the main actor. Work that may outlast the dialog
 * reaches it through a shared pointer cell that the destructor clears.
 */
#include "ui/editing/book_structure_inspector_view.h"

#include "backend/api_client.h"
#include "library/book_export_status.h"
#include "llm/structured_completion.h"
#include "model/platform_texts.h"
#include "model/processing_queue_item.h"
#include "platform/core/text.h"
#include "platform/core/worker_pool.h"
#include "reader/reader_contents.h"
#include "reader/reader_structure_colors.h"
#include "ui/editing/editing_texts.h"
#include "ui/qt/palette_follower.h"
#include "ui/qt/reader_icon.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>

#include <condition_variable>
#include <mutex>

namespace tomelet {
namespace {

constexpr const char* kExportCheckFailed = "保存済みの書き出しデータを確認できませんでした。";
// Applies to the document manifest request alone; the export manifests are requested without a
// timeout argument.
constexpr double kDoclingManifestTimeout = 180;

QColor qColor(const ReaderSystemColor& color) {
    return QColor::fromRgbF(static_cast<float>(color.red), static_cast<float>(color.green),
                            static_cast<float>(color.blue), static_cast<float>(color.alpha));
}

// The colour function takes a whole line, so a blank line carrying just the role stands in for
// one. The legend thereby draws on the same function as the region rows.
QColor roleColor(OCRRegionRole role) {
    OCRLine line;
    line.role = role;
    return qColor(structureRoleColor(line));
}

std::string roleLabel(OCRRegionRole role) {
    switch (role) {
    case OCRRegionRole::body: return "本文";
    case OCRRegionRole::header: return "ページ上部";
    case OCRRegionRole::footer: return "ページ下部";
    case OCRRegionRole::margin: return "余白";
    case OCRRegionRole::unknown: return "未分類";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new role lacks a label.
    return {};
}

// A radius of half the side turns the square label into a disc; integer division gives 4 for both
// 8 and 9 pixels. The style sheet gets the colour as #rrggbb, without alpha, while the "color"
// property keeps the full value.
QLabel* dot(const QColor& color, int size, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setFixedSize(size, size);
    label->setStyleSheet(QStringLiteral("background:%1;border-radius:%2px;").arg(color.name()).arg(size / 2));
    label->setProperty("color", color);
    return label;
}

// The size is relative to the label's own font: at 10 points the default scale gives 8.5, and a
// scale of 1 changes only the colour. Using a palette role instead of a fixed colour lets the text
// follow the theme.
QLabel* secondary(const QString& text, QWidget* parent, double scale = 0.85) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * scale);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// A chip: a shade of the sheet's ground a little towards its text, with the
// text's colour on it, both from the theme shown now.
void colourChip(QLabel* chip) {
    // Colours are read from the parent because the chip's own are altered by the style sheet set
    // below. A repeated call therefore starts from the sheet's ground again and does not tint an
    // already tinted face.
    const QWidget* around = chip->parentWidget() ? chip->parentWidget() : chip;
    const QColor ground = groundOf(around);
    const QColor ink = around->palette().color(QPalette::WindowText);
    const double lift = 0.14;
    // Each channel moves 14% of the way from ground to ink. White ground with black ink gives 1 +
    // (0 - 1) * 0.14 = 0.86, a light grey; black ground with white ink gives 0.14, a dark one.
    const QColor face = QColor::fromRgbF(float(ground.redF() + (ink.redF() - ground.redF()) * lift),
                                         float(ground.greenF() + (ink.greenF() - ground.greenF()) * lift),
                                         float(ground.blueF() + (ink.blueF() - ground.blueF()) * lift));
    const QColor text = readableColor(ink, face, 7.0);
    // The style sheet's colour is the text role's.
    chip->setForegroundRole(QPalette::WindowText);
    chip->setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: 7px; padding: 2px 6px;")
                            .arg(face.name(), text.name()));
}

// A scrolling column that replaces its content on every rebuild.
QVBoxLayout* freshColumn(QWidget* tab) {
    // A widget can hold only one layout, so the old one must go before the new one is installed.
    // Deleting a layout leaves its widgets alive, which is why they are removed separately.
    delete tab->layout();
    // Deletion is deferred to the event loop, so a widget whose signal led to this rebuild is not
    // destroyed while its handler still runs. It also leaves the child list unchanged during the
    // loop.
    for (QObject* child : tab->children())
        if (auto* widget = qobject_cast<QWidget*>(child)) widget->deleteLater();
    auto* outer = new QVBoxLayout(tab);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(tab);
    scroll->setWidgetResizable(true);
    auto* content = new QWidget(scroll);
    scroll->setWidget(content);
    outer->addWidget(scroll);
    // The returned layout is installed on the scrolled content, so callers get that widget through
    // parentWidget() and must use it, not the tab, as the parent of what they add.
    return new QVBoxLayout(content);
}

// The column must already be installed on a widget, since the box takes that widget as parent. The
// box's layout is not returned; rows are added through box->layout().
QGroupBox* sectionBox(const QString& header, QVBoxLayout* column) {
    auto* box = new QGroupBox(header, column->parentWidget());
    new QVBoxLayout(box);
    column->addWidget(box);
    return box;
}

void valueRow(QGroupBox* box, const QString& name, const QString& value, const char* id) {
    auto* row = new QWidget(box);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel(name, row));
    layout->addStretch();
    auto* shown = new QLabel(value, row);
    shown->setObjectName(id);
    layout->addWidget(shown);
    box->layout()->addWidget(row);
}

// The stretches before and after share the spare height equally and so centre the text vertically.
// An empty description adds no second label.
void placeholder(QVBoxLayout* column, const QString& title, const QString& description, const char* id) {
    column->addStretch();
    auto* heading = new QLabel(title, column->parentWidget());
    heading->setObjectName(id);
    heading->setAlignment(Qt::AlignCenter);
    QFont font = heading->font();
    font.setPointSizeF(font.pointSizeF() * 1.3);
    font.setBold(true);
    heading->setFont(font);
    column->addWidget(heading);
    if (!description.isEmpty()) {
        auto* text = secondary(description, column->parentWidget(), 1);
        text->setAlignment(Qt::AlignCenter);
        column->addWidget(text);
    }
    column->addStretch();
}

} // namespace

// The actor is chosen from input_, not from the parameter, which has been moved from by then. This
// relies on input_ being declared before actor_, because members are initialised in declaration
// order.
BookStructureInspectorView::BookStructureInspectorView(BookStructureInspectorInput input, QWidget* parent)
    : QDialog(parent), input_(std::move(input)), actor_(input_.actor ? *input_.actor : MainActor::shared()),
      self_(std::make_shared<BookStructureInspectorView*>(this)) {
    setObjectName("book-structure-inspector");
    setWindowTitle(editingText("文書構成"));
    setMinimumSize(340, 500);
    resize(620, 760);
    // Must come before the export tab is first built, because its introduction prints this name.
    if (input_.polishProviderName.empty()) input_.polishProviderName = llm::displayName(llm::currentBookAnalysisProvider());

    auto* layout = new QVBoxLayout(this);
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName("structure-inspector-tab-picker");
    pageTab_ = new QWidget(tabs_);
    documentTab_ = new QWidget(tabs_);
    exportTab_ = new QWidget(tabs_);
    tabs_->addTab(pageTab_, editingText("このページ"));
    tabs_->addTab(documentTab_, editingText("本全体"));
    tabs_->addTab(exportTab_, editingText("書き出し"));
    layout->addWidget(tabs_, 1);
    auto* footer = new QHBoxLayout;
    footer->addStretch();
    auto* close = new QPushButton(editingText("閉じる"), this);
    close->setObjectName("structure-inspector-close");
    footer->addWidget(close);
    layout->addLayout(footer);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);

    // The first build of the export tab draws without asking the backend; requests wait until the
    // tab is opened or a change is announced.
    rebuildPageTab();
    rebuildDocumentTab();
    rebuildExportTab();

    // Every switch to the export tab checks the backend again; leaving it
    // cancels that check.
    connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
        // A stop source cannot be rearmed once stopped, so each switch needs a fresh one;
        // otherwise the next check would start already cancelled. Index 2 is the export tab by the
        // order of the addTab calls above, which selectTab also depends on.
        tabCheck_.request_stop();
        tabCheck_ = std::stop_source();
        if (index == 2) loadExports(true);
    });

    NotificationCenter& center = input_.notifications ? *input_.notifications : NotificationCenter::shared();
    // The pointer form of any_cast yields null for a payload of another type instead of throwing,
    // so such a notification is ignored, as is one about a different book.
    exportsChanged_ = center.subscribe(kBookExportsDidChangeNotification, [self = self_](const std::any& payload) {
        BookStructureInspectorView* view = *self;
        if (!view) return;
        const auto* bookId = std::any_cast<std::string>(&payload);
        if (bookId && *bookId == view->input_.book.id) view->loadExports();
    });
}

// Clearing the cell makes results that arrive later fall away, and the stop request ends a check
// started by the tab early. The cell has no lock, so the dialog must be destroyed on the thread
// where the main actor runs its posted work.
BookStructureInspectorView::~BookStructureInspectorView() {
    *self_ = nullptr;
    tabCheck_.request_stop();
}

void BookStructureInspectorView::selectTab(Tab tab) {
    // Selecting the tab already shown emits no currentChanged, so asking for the export tab twice
    // in a row starts only one check.
    tabs_->setCurrentIndex(tab == Tab::page ? 0 : tab == Tab::document ? 1 : 2);
}

void BookStructureInspectorView::setPage(std::optional<ReaderPage> page) {
    // An equal page is ignored because a rebuild creates a new scroll area and would lose the
    // reader's scroll position and text selection.
    if (page == input_.page) return;
    input_.page = std::move(page);
    rebuildPageTab();
}

void BookStructureInspectorView::setStructure(std::optional<BookStructureDocument> structure) {
    if (structure == input_.structure) return;
    input_.structure = std::move(structure);
    rebuildDocumentTab();
}

// Without a page only the loading placeholder is drawn. Otherwise the column holds the overlay
// switch, the totals, the legend and then one row per recognised line, in the stored order.
void BookStructureInspectorView::rebuildPageTab() {
    QVBoxLayout* column = freshColumn(pageTab_);
    QWidget* content = column->parentWidget();
    if (!input_.page) {
        placeholder(column, editingText("ページ構造を読み込み中"), {}, "structure-page-loading");
        return;
    }
    content->setObjectName("structure-page-regions");
    const auto& lines = input_.page->ocr.lines;

    auto* overlay = new QCheckBox(editingText("紙面に領域を表示"), content);
    overlay->setObjectName("structure-overlay-toggle");
    // Set before the signal is connected, so showing the present state does not call the setter
    // back. A missing getter counts as off.
    overlay->setChecked(input_.structureOverlayEnabled && input_.structureOverlayEnabled());
    connect(overlay, &QCheckBox::toggled, this, [this](bool on) {
        if (input_.setStructureOverlayEnabled) input_.setStructureOverlayEnabled(on);
    });
    column->addWidget(overlay);

    auto* summary = sectionBox(editingText("ページ %lld の構成", {input_.page->pageNumber}), column);
    std::size_t characters = 0;
    // Counted as graphemes because size() would give UTF-8 bytes, six for 本文. Summing per line
    // means the breaks between lines add nothing.
    for (const auto& line : lines) characters += text::graphemeCount(line.text);
    valueRow(summary, editingText("読み取った範囲"),
             QString::fromStdString(localizedCount("%lldか所", "region count", static_cast<std::int64_t>(lines.size()))), "structure-region-count");
    valueRow(summary, editingText("文字数"), QString::number(characters), "structure-character-count");

    auto* legend = sectionBox(editingText("凡例"), column);
    auto* legendRow = new QWidget(legend);
    auto* legendLayout = new QHBoxLayout(legendRow);
    legendLayout->setSpacing(14);
    legendLayout->setContentsMargins(0, 0, 0, 0);
    for (OCRRegionRole role : {OCRRegionRole::body, OCRRegionRole::header, OCRRegionRole::footer,
                               OCRRegionRole::margin, OCRRegionRole::unknown}) {
        auto* item = new QHBoxLayout;
        item->setSpacing(5);
        item->addWidget(dot(roleColor(role), 8, legendRow));
        item->addWidget(secondary(editingText(roleLabel(role)), legendRow));
        legendLayout->addLayout(item);
    }
    legendLayout->addStretch();
    legend->layout()->addWidget(legendRow);

    auto* read = sectionBox(editingText("読み取った内容"), column);
    for (std::size_t index = 0; index < lines.size(); ++index) {
        const OCRLine& line = lines[index];
        auto* row = new QWidget(read);
        // Row names count from 1 like the visible heading, so the line at index 2 is
        // structure-region-row-3 and, as body text, reads "3. 本文".
        row->setObjectName(QStringLiteral("structure-region-row-%1").arg(index + 1));
        auto* rowLayout = new QVBoxLayout(row);
        rowLayout->setSpacing(7);
        rowLayout->setContentsMargins(0, 3, 0, 3);
        auto* head = new QHBoxLayout;
        head->setSpacing(7);
        const QColor color = qColor(structureRoleColor(line));
        row->setProperty("roleColor", color);
        head->addWidget(dot(color, 9, row));
        auto* name = new QLabel(editingText("%lld. %@", {static_cast<std::int64_t>(index + 1),
                                                          localized(roleLabel(line.effectiveRole()))}),
                                row);
        name->setObjectName("structure-region-label");
        QFont bold = name->font();
        bold.setWeight(QFont::DemiBold);
        name->setFont(bold);
        head->addWidget(name);
        auto* badge = secondary(editingText(line.isVertical() ? "縦書き" : "横書き"), row, 0.9);
        // Kanji this small need the weight to reach their colour on screen.
        QFont chipFont = badge->font();
        chipFont.setWeight(QFont::DemiBold);
        badge->setFont(chipFont);
        badge->setObjectName("structure-writing-mode-badge");
        // The chip's style sheet holds fixed hex colours that do not change with the palette, so
        // they have to be worked out anew when the theme does.
        followPalette(badge, [badge] { colourChip(badge); });
        head->addWidget(badge);
        head->addStretch();
        rowLayout->addLayout(head);
        auto* textLabel = new QLabel(QString::fromStdString(line.text), row);
        textLabel->setWordWrap(true);
        textLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // Limits a region to four lines of text plus 4 pixels: a line spacing of 20 gives 84
        // pixels. Text beyond that height is not visible in the row.
        textLabel->setMaximumHeight(textLabel->fontMetrics().lineSpacing() * 4 + 4);
        rowLayout->addWidget(textLabel);
        read->layout()->addWidget(row);
    }
    column->addStretch();
}

// A missing structure and one without sections are treated alike and give the placeholder, so the
// overview box never appears with a section count of zero.
void BookStructureInspectorView::rebuildDocumentTab() {
    QVBoxLayout* column = freshColumn(documentTab_);
    QWidget* content = column->parentWidget();
    if (!input_.structure || input_.structure->sections.empty()) {
        placeholder(column, editingText("章・節がありません"), editingText("この本では章・節を確認できません。"),
                    "structure-document-empty");
        return;
    }
    content->setObjectName("structure-document-sections");
    const auto& structure = *input_.structure;
    auto* overview = sectionBox(editingText("概要"), column);
    valueRow(overview, editingText("言語"), QString::fromStdString(structure.language), "structure-language");
    valueRow(overview, editingText("ページ数"), QString::number(structure.pageCount), "structure-page-count");
    valueRow(overview, editingText("章・節"), QString::number(structure.sections.size()), "structure-section-count");

    auto* list = sectionBox(editingText("章・節"), column);
    int position = 0;
    for (const BookSection& section : contentsOrder(structure.sections)) {
        auto* row = new QWidget(list);
        // The number is the place in the displayed order, which need not be the order in
        // structure.sections; the sectionId property ties the row to its section.
        row->setObjectName(QStringLiteral("structure-section-row-%1").arg(++position));
        row->setProperty("sectionId", QString::fromStdString(section.id));
        const int indent = contentsIndent(section.level);
        row->setProperty("indent", indent);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(indent, 0, 0, 5);
        auto* title = new QLabel(QString::fromStdString(section.title), row);
        if (section.level == 1) {
            QFont font = title->font();
            font.setBold(true);
            title->setFont(font);
        }
        layout->addWidget(title, 0, Qt::AlignBaseline);
        layout->addStretch();
        // Both ends are printed even when they are equal, so a section that starts and ends on
        // page 12 reads "12–12".
        layout->addWidget(secondary(QStringLiteral("%1–%2").arg(section.startPage).arg(section.endPage), row),
                          0, Qt::AlignBaseline);
        list->layout()->addWidget(row);
    }
    column->addStretch();
}

// Draws purely from the manifests, document hash, loading state and error held by the view.
// Whoever changes one of these must call it again; loadExports does so at the start of a check and
// finishLoad at its end.
void BookStructureInspectorView::rebuildExportTab() {
    QVBoxLayout* column = freshColumn(exportTab_);
    QWidget* content = column->parentWidget();
    content->setObjectName("structure-export-tab");
    column->addWidget(secondary(
        editingText("DoclingDocumentを元に本文構造を整え、最後に%@で読みやすさを仕上げます。生成結果はクラウドに保存され、CLIと各端末で同じ内容を利用できます。",
                    {input_.polishProviderName}),
        content, 1));

    auto* formats = sectionBox(editingText("形式"), column);
    for (BookExportFormat format : {BookExportFormat::markdown, BookExportFormat::html}) {
        const bool markdown = format == BookExportFormat::markdown;
        const QString raw = markdown ? QStringLiteral("markdown") : QStringLiteral("html");
        auto* row = new QWidget(formats);
        row->setObjectName("export-format-row-" + raw);
        auto* rowLayout = new QVBoxLayout(row);
        rowLayout->setSpacing(9);
        rowLayout->setContentsMargins(0, 4, 0, 4);
        auto* head = new QHBoxLayout;
        auto* name = new QLabel(QString::fromStdString(label(format)), row);
        QFont bold = name->font();
        bold.setBold(true);
        name->setFont(bold);
        head->addWidget(name);
        head->addStretch();
        // The manifests and the hash are replaced together by finishLoad, so the status compares
        // values from the same check. After a failed check both keep their earlier values, and the
        // last known status stays on show above the error.
        const BookExportStatus status = bookExportStatus(exportManifests_, format, currentDocumentSha256_);
        auto* shown = secondary(editingText(label(status)), row);
        shown->setObjectName("export-status-" + raw);
        shown->setProperty("status", static_cast<int>(status));
        // Only these two states override the muted colour that secondary() gave the label; any
        // other status keeps it.
        if (status == BookExportStatus::current) shown->setStyleSheet("color: #248a3d;");
        if (status == BookExportStatus::stale) shown->setStyleSheet("color: #c93400;");
        head->addWidget(shown);
        rowLayout->addLayout(head);
        if (input_.generateExports) {
            auto* generate = new QPushButton(editingText("%@を生成", {label(format)}), row);
            generate->setObjectName("generate-" + raw + "-export");
            // The format is captured by value because the loop variable is gone by the time of a
            // click. The callback needs no test here, as the button exists only when
            // generateExports is set.
            connect(generate, &QPushButton::clicked, this, [this, format] {
                input_.generateExports(input_.book, {format});
            });
            rowLayout->addWidget(generate, 0, Qt::AlignLeft);
        } else {
            rowLayout->addWidget(secondary(editingText(platformTexts::exportsFromDesktopApp), row));
        }
        formats->layout()->addWidget(row);
    }

    if (input_.generateExports) {
        auto* all = sectionBox({}, column);
        auto* button = new QPushButton(editingText("MarkdownとHTMLを生成"), all);
        button->setObjectName("generate-all-exports");
        button->setDefault(true);
        connect(button, &QPushButton::clicked, this, [this] {
            input_.generateExports(input_.book, {BookExportFormat::markdown, BookExportFormat::html});
        });
        all->layout()->addWidget(button);
        all->layout()->addWidget(secondary(editingText("処理キューへ追加されるため、この画面を閉じても生成は続きます。"), all));
    }

    // Loading takes precedence over the error, so a message from an earlier check is never shown
    // beside a running one.
    if (isLoadingExports()) {
        auto* loading = new QWidget(content);
        loading->setObjectName("export-loading");
        auto* layout = new QHBoxLayout(loading);
        auto* bar = new QProgressBar(loading);
        // An equal minimum and maximum of 0 makes Qt show a busy indicator without a percentage.
        bar->setRange(0, 0);
        bar->setMaximumWidth(80);
        layout->addWidget(bar);
        layout->addWidget(new QLabel(editingText("保存済みデータを確認中…"), loading));
        layout->addStretch();
        column->addWidget(loading);
    } else if (exportErrorMessage_) {
        auto* error = secondary(*exportErrorMessage_, content, 1);
        error->setObjectName("export-error-message");
        column->addWidget(error);
    }
    column->addStretch();
}

// Runs on the main thread up to spawnDetached: the old error is dropped and the tab redrawn as
// loading at once. The requests then run on workers, and finishLoad ends the check.
void BookStructureInspectorView::loadExports(bool startedByTab) {
    ++loadingCount_;
    exportErrorMessage_.reset();
    rebuildExportTab();

    // The client and the actor are captured by reference in work that can outlast the dialog, so
    // both must outlive that work and not merely the view.
    APIClient& api = input_.api ? *input_.api : APIClient::shared();
    // A check not started by the tab gets an empty token, which can never be stopped, so it
    // carries on when the reader leaves the tab.
    std::stop_token outer = startedByTab ? tabCheck_.get_token() : std::stop_token();
    spawnDetached([&api, bookId = input_.book.id, outer, self = self_, &actor = actor_] {
        // One stop for both requests: whichever fails first cancels the other.
        struct Shared {
            std::mutex mutex;
            std::condition_variable ended;
            bool documentDone = false;
            std::optional<BookDocumentManifest> document;
        };
        // Shared ownership is needed although the outer task waits: it can wake and return while
        // the inner task is still inside notify_all or releasing the lock, and the mutex and
        // condition must survive that.
        auto shared = std::make_shared<Shared>();
        auto both = std::make_shared<std::stop_source>();
        // Passes a cancelled tab check on to both requests. If the outer token was stopped before
        // this point, the callback runs right here and the requests begin with a stopped token.
        std::stop_callback leave(outer, [both] { both->request_stop(); });
        spawnDetached([&api, bookId, shared, both] {
            std::optional<BookDocumentManifest> manifest;
            try {
                manifest = api.fetchDoclingManifest(bookId, kDoclingManifestTimeout, both->get_token());
            } catch (...) {
                // The exception must not leave the task before documentDone is set below, or the
                // outer task would wait for ever. The manifest stays empty, which marks the
                // failure.
                both->request_stop();
            }
            std::lock_guard lock(shared->mutex);
            shared->document = std::move(manifest);
            shared->documentDone = true;
            shared->ended.notify_all();
        });
        std::optional<std::vector<BookExportManifest>> manifests;
        try {
            // Runs on the outer worker itself while the document request runs on another, so the
            // two overlap.
            manifests = api.fetchExportManifests(bookId, both->get_token());
        } catch (...) {
            both->request_stop();
        }
        std::unique_lock lock(shared->mutex);
        // Waits even when the export request has failed; the stop request just made is what lets
        // the other one end early. The predicate covers the case where the document task finished
        // before this wait began.
        shared->ended.wait(lock, [&] { return shared->documentDone; });
        std::optional<std::pair<std::vector<BookExportManifest>, std::string>> result;
        // One half is of no use alone, since a status needs both manifests and hash. A failure and
        // a cancellation both leave the result empty.
        if (manifests && shared->document)
            result.emplace(std::move(*manifests), shared->document->documentSha256);
        // The cell is looked at only inside the posted call, on the main actor, because the dialog
        // may be closed between the end of the requests and this moment.
        actor.post([self, result = std::move(result)] {
            if (BookStructureInspectorView* view = *self) view->finishLoad(result);
        });
    });
}

// An empty result changes only the error message and leaves the earlier manifests and hash in
// place. The rebuild comes last because it reads everything set here.
void BookStructureInspectorView::finishLoad(
    std::optional<std::pair<std::vector<BookExportManifest>, std::string>> result) {
    if (result) {
        exportManifests_ = std::move(result->first);
        currentDocumentSha256_ = std::move(result->second);
    } else {
        exportErrorMessage_ = editingText(kExportCheckFailed);
    }
    // The first check to end clears the indicator, as the sheet always has.
    loadingCount_ = 0;
    rebuildExportTab();
}

// A parent owns the returned dialog; without one the caller has to delete it. Nothing here makes
// it delete itself on closing, so a closed dialog is merely hidden.
QDialog* makeBookStructureInspector(BookStructureInspectorInput input, QWidget* parent) {
    return new BookStructureInspectorView(std::move(input), parent);
}

} // namespace tomelet
