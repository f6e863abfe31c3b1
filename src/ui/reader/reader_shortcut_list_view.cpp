/*
 * Builds a scrolling list of keyboard shortcuts, grouped under headings. The whole content widget
 * is made anew by rebuild, at construction and on each appearance change, because text scale
 * decides how rows are laid out and the dark preference decides the muted colour. Rows and
 * headings are later found by object name among the content's direct children, so no pointers to
 * them are kept.
 */
#include "ui/reader/reader_shortcut_list_view.h"

#include "reader/reader_theme.h"
#include "ui/qt/accessibility.h"

#include <QBoxLayout>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>

namespace tomelet {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

QColor toQt(ReaderRGBA c) {
    return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha));
}

} // namespace

ReaderShortcutListView::ReaderShortcutListView(Appearance& appearance, QWidget* parent)
    : QScrollArea(parent), appearance_(appearance) {
    setAccessibility(this, "keyboard-shortcuts-list");
    setMinimumSize(360, 420);
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    appearanceConnection_ = appearance_.changed.connect([this] { rebuild(); });
    // The signal reports only later changes, so the first content is built here.
    rebuild();
}

// Makes one row in the arrangement rebuild has just stored in stacked_. The widget has no parent
// yet; adding it to the column gives it one.
QWidget* ReaderShortcutListView::makeRow(const ReaderShortcutListRow& row, const QColor&) {
    auto* widget = new QWidget;
    auto* title = new QLabel(qs(row.title), widget);
    // Long titles wrap where the row stacks; side by side they keep to one
    // line (a wrapping label beside another reserves height it never uses).
    title->setWordWrap(stacked_);
    title->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    title->setObjectName("title");
    auto* keys = new QLabel(qs(row.keys), widget);
    keys->setObjectName("keys");
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    QFontMetrics metrics(mono);
    // In a fixed-width font four narrow and four wide letters measure the same. A difference means
    // the system returned a proportional font.
    if (metrics.horizontalAdvance(QStringLiteral("iiii")) != metrics.horizontalAdvance(QStringLiteral("MMMM"))) {
        // Without a platform theme the "fixed" font is the default one.
        mono = QFont(QStringLiteral("monospace"));
        mono.setStyleHint(QFont::Monospace);
    }
    // The system's fixed font may come in another size, so it takes the label's own to match the
    // title.
    mono.setPointSizeF(keys->font().pointSizeF());
    keys->setFont(mono);
    keys->setAccessibleName(qs(row.spokenKeys));
    QBoxLayout* layout;
    if (stacked_) {
        layout = new QVBoxLayout(widget);
        layout->setSpacing(4);
        layout->addWidget(title);
        layout->addWidget(keys, 0, Qt::AlignLeft);
    } else {
        layout = new QHBoxLayout(widget);
        // The stretch gives the title the spare width and pushes the keys to the right edge.
        layout->addWidget(title, 1);
        layout->addSpacing(16);
        layout->addWidget(keys, 0, Qt::AlignVCenter);
    }
    layout->setContentsMargins(0, 4, 0, 4);
    // One element for assistive technology: the title, then the spoken keys.
    setAccessibility(widget, qs("keyboard-shortcut-" + row.id), qs(row.title + " " + row.spokenKeys));
    title->setAccessibleName(qs(row.title));
    return widget;
}

// The new content replaces the old one, which deletes its labels and rows: a pointer from row() or
// heading() must not be kept across an appearance change.
void ReaderShortcutListView::rebuild() {
    // Set before any row is made, since makeRow reads it. A scale of exactly 1.5 already stacks.
    stacked_ = appearance_.textScale() >= kStackedTextScale;
    const QColor muted = toQt(readerMutedTextColor(appearance_.prefersDark()));
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 12, 16, 16);
    column->setSpacing(2);
    QPalette mutedPalette = content->palette();
    mutedPalette.setColor(QPalette::WindowText, muted);
    for (auto group : readerShortcutGroups()) {
        const auto rows = readerShortcutListSection(group);
        // A group without rows gets no heading either, so heading() returns null for it.
        if (rows.empty()) continue;
        auto* heading = new QLabel(qs(title(group)), content);
        heading->setObjectName(qs("keyboard-shortcuts-section-" + std::string(rawValue(group))));
        heading->setPalette(mutedPalette);
        QFont bold = heading->font();
        bold.setBold(true);
        heading->setFont(bold);
        // The gap goes between sections only: the first heading shown finds the column empty, even
        // if an earlier group was skipped.
        if (column->count() > 0) column->addSpacing(12);
        column->addWidget(heading);
        for (const auto& row : rows) column->addWidget(makeRow(row, muted));
        if (group == ReaderShortcut::Group::pages) {
            auto* note = new QLabel(qs(readerShortcutListFootnote()), content);
            note->setObjectName("keyboard-shortcuts-footnote");
            note->setWordWrap(true);
            note->setPalette(mutedPalette);
            QFont small = note->font();
            small.setPointSizeF(small.pointSizeF() * 0.85);
            note->setFont(small);
            column->addWidget(note);
        }
    }
    // Takes up the spare height, so a short list stays at the top instead of spreading out.
    column->addStretch(1);
    setWidget(content); // deletes the previous content
}

QWidget* ReaderShortcutListView::row(const QString& id) const {
    if (!widget()) return nullptr;
    // Rows are direct children of the content widget, so the search needn't go into their labels.
    return widget()->findChild<QWidget*>(QStringLiteral("keyboard-shortcut-") + id, Qt::FindDirectChildrenOnly);
}

QLabel* ReaderShortcutListView::heading(ReaderShortcut::Group group) const {
    if (!widget()) return nullptr;
    return widget()->findChild<QLabel*>(qs("keyboard-shortcuts-section-" + std::string(rawValue(group))),
                                        Qt::FindDirectChildrenOnly);
}

} // namespace tomelet
