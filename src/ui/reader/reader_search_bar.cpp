/*
 * Builds the in-book search controls and keeps them in step with a NativeReaderStore. User input
 * is written to the store's query, searchMode and searchScope or sent through its search and
 * hit-stepping calls; the store's changed signals then run refresh(), which copies the state back
 * into the widgets. The two bars subscribe for themselves, while the status line has no
 * subscription and is refreshed by the search bar that owns it. Both bars call refresh() at the
 * end of their constructors, once the child widgets exist, so the first display already matches
 * the store.
 */
#include "ui/reader/reader_search_bar.h"

#include "platform/core/localization.h"
#include "reader/native_reader_store.h"
#include "reader/reader_search_presentation.h"
#include "ui/qt/accessibility.h"
#include "ui/qt/palette_follower.h"
#include "ui/qt/reader_icon.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include <array>

namespace tomelet {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }
// The Japanese literal is what localized() is given to find the displayed text, so rewording a
// literal at a call site changes the lookup as well.
QString ql(std::string_view japanese) { return qs(localized(japanese)); }

// The order here is the order of the menu: item i stands for kModes[i] when the menu is filled,
// when a choice is written to the store and when refresh() selects an item.
constexpr std::array kModes{ReaderSearchMode::exact, ReaderSearchMode::semantic};
// Item i of the scope menu stands for kScopes[i] in the same way, so choosing index 2 stores
// excludingHeadersFooters.
constexpr std::array kScopes{SearchScope::all, SearchScope::body, SearchScope::excludingHeadersFooters,
                             SearchScope::header, SearchScope::footer};

// The note that meaning fell back to text is orange, light or dark.
QColor warningOrange(const QPalette& palette) {
    // A window colour of less than half lightness counts as dark and gets the brighter orange; a
    // light window gets the deeper one, so the text stands out on both.
    return palette.color(QPalette::Window).lightnessF() < 0.5 ? QColor(255, 159, 10) : QColor(201, 110, 0);
}

// Gives 85% of the widget's font size, so 12 points become 10.2. The widget's font must be sized
// in points, as pointSizeF() is -1 for a font set in pixels.
QFont captionFont(const QWidget* widget, bool semibold = false) {
    QFont font = widget->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    if (semibold) font.setWeight(QFont::DemiBold);
    return font;
}

// QLabel's default format guesses whether a string is rich text, so the format is fixed before a
// caller sets any text.
QLabel* plainLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    // Book text is shown as it is: markup in a query or a preview stays literal.
    label->setTextFormat(Qt::PlainText);
    return label;
}

void setSecondary(QWidget* widget) { followSecondaryText(widget); }

} // namespace

ReaderSearchSourceNote::ReaderSearchSourceNote(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    icon_ = new QLabel(this);
    label_ = plainLabel(this);
    label_->setWordWrap(true);
    label_->setFont(captionFont(this));
    // Top alignment keeps the icon beside the first line when the label wraps.
    row->addWidget(icon_, 0, Qt::AlignTop);
    row->addWidget(label_, 1);
    // setSource() writes to both icon_ and label_, so it can't run before they are made.
    setSource(ReaderSearchResultSource::text);
    // The colours and the icon are worked out from the palette inside setSource(), so a palette
    // change runs it again with the stored source_.
    followPalette(this, [this] { setSource(source_); });
}

// There is no early return for an unchanged source: the palette callback passes the same value
// again to renew the colours.
void ReaderSearchSourceNote::setSource(ReaderSearchResultSource source) {
    source_ = source;
    QPalette palette = this->palette();
    switch (source) {
    case ReaderSearchResultSource::text:
        label_->setText(ql("文字の一致を本の順に並べています。"));
        break;
    case ReaderSearchResultSource::semantic:
        label_->setText(ql("意味の近い段落を、関連の高い順に並べています。紙面には選んだ結果だけ色を付けます。"));
        break;
    case ReaderSearchResultSource::textBecauseSemanticUnavailable:
        label_->setText(ql("この本には意味検索の索引がないため、文字が一致する箇所を表示しています。"));
        break;
    }
    const bool warning = source == ReaderSearchResultSource::textBecauseSemanticUnavailable;
    // QLabel draws its text with WindowText, so that one role is overridden on a copy of the
    // label's palette. The colour itself is read from the note's palette, which this leaves alone.
    QPalette text = label_->palette();
    text.setColor(QPalette::WindowText, warning ? warningOrange(palette) : palette.color(QPalette::PlaceholderText));
    label_->setPalette(text);
    icon_->setVisible(warning);
    // The pixmap has its colour drawn in, so it is made again from the present palette instead of
    // being recoloured.
    if (warning) icon_->setPixmap(readerIcon("exclamationmark.triangle", warningOrange(palette)).pixmap(12, 12));
    setAccessibility(this, warning ? QStringLiteral("reader-search-semantic-unavailable") : QString(), label_->text());
    // Clears the name outside the warning, so an identifier set by an earlier warning does not
    // linger.
    if (!warning) setObjectName(QString());
}

QString ReaderSearchSourceNote::text() const { return label_->text(); }

ReaderSearchStatusLineView::ReaderSearchStatusLineView(NativeReaderStore& store, QWidget* parent)
    : QWidget(parent), store_(store) {
    setObjectName("reader-search-status-line");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 0, 14, 8);
    column->setSpacing(3);
    notFound_ = plainLabel(this);
    notFound_->setObjectName("reader-search-not-found");
    notFound_->setFont(captionFont(this, true));
    notFound_->setWordWrap(true);
    explanation_ = plainLabel(this);
    explanation_->setObjectName("reader-search-mode-explanation");
    explanation_->setFont(captionFont(this));
    explanation_->setWordWrap(true);
    setSecondary(explanation_);
    note_ = new ReaderSearchSourceNote(this);
    // This note keeps the fallback text for good; refresh() just shows or hides it.
    note_->setSource(ReaderSearchResultSource::textBecauseSemanticUnavailable);
    column->addWidget(notFound_);
    column->addWidget(explanation_);
    column->addWidget(note_);
    refresh();
}

// Derives the line afresh from the store. The not-found message comes and goes by itself, while
// the explanation and the orange note take turns: exactly one of them is set visible.
void ReaderSearchStatusLineView::refresh() {
    const auto line = ReaderSearchStatusLine::make(store_);
    notFound_->setVisible(line.notFoundQuery.has_value());
    if (line.notFoundQuery) notFound_->setText(qs(localizedFormat("「%@」は見つかりませんでした。", {*line.notFoundQuery})));
    const bool unavailable = line.showsSemanticUnavailable();
    note_->setVisible(unavailable);
    explanation_->setVisible(!unavailable);
    explanation_->setText(qs(line.explanationText()));
}

// The store is held by reference and must outlive the bar. `close` is called without a check for
// an empty function, so it has to be callable.
ReaderSearchBar::ReaderSearchBar(NativeReaderStore& store, std::function<void()> close, QWidget* parent)
    : QWidget(parent), store_(store), closeBar_(std::move(close)) {
    setObjectName("native-reader-search-bar");
    // A plain child widget doesn't paint a background of its own, so what lies behind the bar
    // would otherwise show through.
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new QWidget(this);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(10);
    column->addWidget(bar);

    auto* glass = new QLabel(bar);
    glass->setObjectName("native-reader-search-glass");
    followPalette(glass, [glass] {
        glass->setPixmap(readerIcon("magnifyingglass", glass->palette().color(QPalette::PlaceholderText)).pixmap(16, 16));
    });
    row->addWidget(glass);

    field_ = new QLineEdit(bar);
    field_->setPlaceholderText(ql("本の中を検索"));
    field_->setFrame(false);
    setAccessibility(field_, "native-reader-search-field", ql("本の中を検索"));
    row->addWidget(field_, 1);

    mode_ = new QComboBox(bar);
    for (auto mode : kModes) mode_->addItem(qs(label(mode)));
    mode_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    setAccessibility(mode_, "native-reader-search-mode", ql("検索方法"));
    row->addWidget(mode_);

    scope_ = new QComboBox(bar);
    for (auto scope : kScopes) scope_->addItem(qs(label(scope)));
    scope_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    setAccessibility(scope_, "native-reader-search-scope", ql("検索範囲"));
    row->addWidget(scope_);

    clear_ = new QToolButton(bar);
    clear_->setIcon(readerIcon("xmark.circle.fill", clear_, QPalette::PlaceholderText));
    clear_->setAutoRaise(true);
    setAccessibility(clear_, "native-reader-search-clear", ql("検索をクリア"));
    row->addWidget(clear_);

    search_ = new QPushButton(ql("検索"), bar);
    // Return in the field is handled by returnPressed below. Inside a QDialog, a default or
    // auto-default button would be clicked by the same key.
    search_->setDefault(false);
    search_->setAutoDefault(false);
    setAccessibility(search_, "native-reader-search-button");
    row->addWidget(search_);

    close_ = new QPushButton(ql("閉じる"), bar);
    close_->setFlat(true);
    setAccessibility(close_, "native-reader-search-close");
    row->addWidget(close_);

    status_ = new ReaderSearchStatusLineView(store_, this);
    column->addWidget(status_);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);

    // textEdited fires for the user's edits but not for setText(), so refresh() can update the
    // field without writing back to the store.
    connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) { store_.query = text.toStdString(); });
    connect(field_, &QLineEdit::returnPressed, this, [this] { store_.submitSearch(); });
    // activated fires for a user's choice but not for setCurrentIndex(), so refresh() doesn't come
    // back through here. The range check comes before the index is used on the array.
    connect(mode_, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < int(kModes.size())) store_.searchMode = kModes[std::size_t(index)];
    });
    connect(scope_, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < int(kScopes.size())) store_.searchScope = kScopes[std::size_t(index)];
    });
    // Empties the query only; the window's change hook resets the search.
    connect(clear_, &QToolButton::clicked, this, [this] { store_.query = std::string(); });
    connect(search_, &QPushButton::clicked, this, [this] {
        store_.search();
        field_->clearFocus();
    });
    connect(close_, &QPushButton::clicked, this, [this] { closeBar_(); });
    // Escape anywhere in the bar, the field included, closes it.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    // The shortcut's context is the bar and its children, so Escape pressed with the focus
    // elsewhere in the window does not arrive here.
    connect(escape, &QShortcut::activated, this, [this] { closeBar_(); });

    auto& s = store_;
    // These are the properties that refresh() reads and the status line is renewed on; a further
    // input used there needs its signal added to this list.
    for (Signal<>* changed : {&s.query.changed, &s.searchMode.changed, &s.searchScope.changed, &s.document.changed,
                              &s.hits.changed, &s.searchResultSource.changed}) {
        // The lambda captures this, so the connection is stored with the bar.
        connections_.push_back(changed->connect([this] { refresh(); }));
    }
    refresh();
}

void ReaderSearchBar::refresh() {
    const auto query = QString::fromStdString(store_.query.get());
    // setText() moves the cursor to the end and drops the undo history. While the user types, the
    // store already holds the field's text, so the comparison leaves the field alone; a query set
    // from elsewhere still gets through.
    if (field_->text() != query) field_->setText(query);
    for (std::size_t i = 0; i < kModes.size(); ++i) {
        if (kModes[i] == store_.searchMode.get()) mode_->setCurrentIndex(int(i));
    }
    for (std::size_t i = 0; i < kScopes.size(); ++i) {
        if (kScopes[i] == store_.searchScope.get()) scope_->setCurrentIndex(int(i));
    }
    // A query of spaces still has something to clear.
    clear_->setVisible(!store_.query.get().empty());
    search_->setEnabled(readerSearchCanRun(store_.query.get(), store_.document.get() != nullptr));
    status_->refresh();
}

// The store must outlive this bar too, and `toggleResults` must be callable, as it is run without
// a check.
ReaderSearchHitsBar::ReaderSearchHitsBar(NativeReaderStore& store, std::function<void()> toggleResults, QWidget* parent)
    : QWidget(parent), store_(store) {
    setObjectName("native-reader-search-hits");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    previous_ = new QToolButton(this);
    previous_->setIcon(readerIcon("chevron.up", previous_, QPalette::ButtonText));
    previous_->setAutoRaise(true);
    previous_->setAccessibleName(ql("前の検索結果"));
    previous_->setObjectName("native-reader-search-previous");
    row->addWidget(previous_);

    auto* summary = new QWidget(this);
    summary->setObjectName("native-reader-search-summary");
    auto* column = new QVBoxLayout(summary);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    count_ = plainLabel(summary);
    count_->setObjectName("native-reader-search-result-count");
    count_->setFont(captionFont(this, true));
    // Highlight is meant as a background colour, so as a text colour it goes through
    // readableColor() with the ground behind the summary. It is read from summary because the
    // callback overrides the palette of count_.
    followPalette(count_, [this, summary] {
        QPalette accent = count_->palette();
        accent.setColor(QPalette::WindowText,
                        readableColor(summary->palette().color(QPalette::Highlight), groundOf(summary)));
        count_->setPalette(accent);
    });
    hitLine_ = plainLabel(summary);
    hitLine_->setObjectName("native-reader-search-hit-line");
    // Set before the height cap below, which measures this font: a line spacing of 16 gives a cap
    // of 16 * 2 + 2 = 34 pixels.
    hitLine_->setFont(captionFont(this));
    hitLine_->setWordWrap(true);
    // Two lines at most.
    hitLine_->setMaximumHeight(QFontMetrics(hitLine_->font()).lineSpacing() * 2 + 2);
    setSecondary(hitLine_);
    column->addWidget(count_);
    column->addWidget(hitLine_);
    row->addWidget(summary, 1);

    toggle_ = new QToolButton(this);
    toggle_->setText(ql("一覧"));
    toggle_->setIcon(readerIcon("list.bullet", toggle_, QPalette::ButtonText));
    toggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle_->setAutoRaise(true);
    toggle_->setObjectName("reader-search-results-toggle");
    row->addWidget(toggle_);

    next_ = new QToolButton(this);
    next_->setIcon(readerIcon("chevron.down", next_, QPalette::ButtonText));
    next_->setAutoRaise(true);
    next_->setAccessibleName(ql("次の検索結果"));
    next_->setObjectName("native-reader-search-next");
    row->addWidget(next_);

    connect(previous_, &QToolButton::clicked, this, [this] { store_.previousHit(); });
    connect(next_, &QToolButton::clicked, this, [this] { store_.nextHit(); });
    connect(toggle_, &QToolButton::clicked, this, [toggleResults = std::move(toggleResults)] { toggleResults(); });

    auto& s = store_;
    // currentHitIndex covers stepping between hits, and inspectorPanel is here for the toggle's
    // accessible name, which depends on whether the results panel is open.
    for (Signal<>* changed : {&s.query.changed, &s.searchScope.changed, &s.hits.changed, &s.currentHitIndex.changed,
                              &s.searchResultSource.changed, &s.inspectorPanel.changed}) {
        connections_.push_back(changed->connect([this] { refresh(); }));
    }
    refresh();
}

void ReaderSearchHitsBar::refresh() {
    const auto& hits = store_.hits.get();
    // The numbers describe the last search, so the query shown is that search's.
    count_->setText(qs(readerSearchResultCountText(readerSearchShownQuery(store_), store_.searchResultSource.get(),
                                                   store_.searchScope.get(), store_.currentHitIndex.get(),
                                                   static_cast<std::int64_t>(hits.size()))));
    // Without a current hit the line is hidden and keeps its old text, which is replaced before it
    // is shown again.
    const auto hit = store_.currentHit();
    hitLine_->setVisible(hit.has_value());
    if (hit) hitLine_->setText(qs(readerSearchHitLine(*hit)));
    // The name tells what a press will do: close the list while the results panel is open,
    // otherwise open it.
    toggle_->setAccessibleName(store_.inspectorPanel.get() == ReaderInspectorPanel::searchResults
                                   ? ql("検索結果の一覧を閉じる")
                                   : ql("検索結果の一覧"));
}

} // namespace tomelet
