/*
 * Presents the text of the pages on screen as one string to assistive technology, and translates
 * offsets in that string to characters, rectangles and selections on the pages and back. Methods
 * that need the text build it afresh through shownText(), so an offset keeps its meaning only
 * while the same pages are shown. characterAt() goes from an offset to a character; selection()
 * and offsetAtPoint() go the other way by walking the character list. Qt reaches the class through
 * the factory that install() registers.
 */
#include "ui/reader/reader_pdf_view_accessible.h"

#include "ui/reader/reader_pdf_view.h"

#include <algorithm>
#include <cmath>

namespace tomelet {

namespace {

QAccessibleInterface* pageViewFactory(const QString& key, QObject* object) {
    // The view has no meta-object of its own: it is asked for under its base's name.
    if (key != QLatin1String("QAbstractScrollArea")) return nullptr;
    // Other scroll areas without a meta-object of their own come under the same name, so the cast
    // picks out the page view; null leaves the rest to Qt's other factories.
    if (auto* view = dynamic_cast<ReaderPdfView*>(object)) return new ReaderPdfViewAccessible(view);
    return nullptr;
}

} // namespace

ReaderPdfViewAccessible::ReaderPdfViewAccessible(ReaderPdfView* view) : QAccessibleWidget(view, QAccessible::Document) {}

void ReaderPdfViewAccessible::install() {
    static const bool installed = [] {
        QAccessible::installFactory(pageViewFactory);
        return true;
    }();
    (void)installed;
}

// Null once the widget is destroyed, so callers check it. The cast is unchecked because the
// constructor takes nothing but a ReaderPdfView.
ReaderPdfView* ReaderPdfViewAccessible::view() const { return static_cast<ReaderPdfView*>(widget()); }

void* ReaderPdfViewAccessible::interface_cast(QAccessible::InterfaceType type) {
    // The text interface is a second base at its own address, so the pointer must be cast to it
    // before it becomes a void pointer.
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

QStringList ReaderPdfViewAccessible::actionNames() const {
    QStringList names = QAccessibleWidget::actionNames();
    if (auto* v = view(); v && v->accessibilityActions) {
        for (const auto& action : v->accessibilityActions()) names << action.name;
    }
    return names;
}

void ReaderPdfViewAccessible::doAction(const QString& actionName) {
    if (auto* v = view(); v && v->accessibilityActions) {
        // The window's actions are tried first, so on a shared name they win over the widget's
        // own. A match ends the search even when it has nothing to run.
        for (const auto& action : v->accessibilityActions()) {
            if (action.name == actionName) {
                if (action.run) action.run();
                return;
            }
        }
    }
    QAccessibleWidget::doAction(actionName);
}

ReaderPdfViewAccessible::ShownText ReaderPdfViewAccessible::shownText() const {
    ShownText shown;
    auto* v = view();
    if (!v || !v->document()) return shown;
    auto pages = v->visiblePages();
    std::sort(pages.begin(), pages.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
    for (auto& page : pages) {
        const auto& lines = v->linesOf(page.index);
        for (std::size_t l = 0; l < lines.size(); ++l) {
            // The line feed goes in front of a line once there is text. Lines ab and c on one page
            // and d on the next give six units, with the characters at offsets 0, 1, 3 and 5.
            if (!shown.text.isEmpty()) shown.text += QLatin1Char('\n');
            for (std::size_t k = 0; k < lines[l].size(); ++k) {
                shown.characters.push_back({int(shown.text.size()), page.index, int(l), int(k)});
                shown.text += QString::fromStdString(lines[l][k].text);
            }
        }
    }
    return shown;
}

const ReaderPdfViewAccessible::Character* ReaderPdfViewAccessible::characterAt(const ShownText& shown, int offset) {
    // Finds the first character that starts past the offset and steps back one. With characters at
    // 0, 1 and 3, offset 2 gives the one at 1 and offset 99 gives the last; a negative offset or
    // an empty text gives null.
    auto it = std::upper_bound(shown.characters.begin(), shown.characters.end(), offset,
                               [](int o, const Character& c) { return o < c.offset; });
    if (it == shown.characters.begin()) return nullptr;
    return &*std::prev(it);
}

void ReaderPdfViewAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const {
    *startOffset = *endOffset = 0;
    auto* v = view();
    auto range = v ? v->selectedRange() : std::nullopt;
    if (selectionIndex != 0 || !range) return;
    auto shown = shownText();
    int start = -1, end = -1;
    for (std::size_t i = 0; i < shown.characters.size(); ++i) {
        const auto& c = shown.characters[i];
        PdfPageViewModel::TextPosition p{c.page, c.line, c.index};
        // Both ends of the view's range belong to the selection. Text on pages not shown has no
        // offsets, so a longer selection is reported by its shown part.
        if (p < range->first || range->second < p) continue;
        if (start < 0) start = c.offset;
        // The end is exclusive. For b in ab, line feed, c it is first 3, where c starts, then 2
        // without the line feed.
        end = i + 1 < shown.characters.size() ? shown.characters[i + 1].offset : int(shown.text.size());
        // A line feed after the character is not part of it.
        while (end > c.offset && shown.text[end - 1] == QLatin1Char('\n')) --end;
    }
    if (start < 0) return;
    *startOffset = start;
    *endOffset = end;
}

int ReaderPdfViewAccessible::selectionCount() const {
    int start = 0, end = 0;
    selection(0, &start, &end);
    return end > start ? 1 : 0;
}

void ReaderPdfViewAccessible::addSelection(int startOffset, int endOffset) { setSelection(0, startOffset, endOffset); }

void ReaderPdfViewAccessible::removeSelection(int selectionIndex) {
    if (selectionIndex == 0 && view()) view()->clearSelection();
}

void ReaderPdfViewAccessible::setSelection(int selectionIndex, int startOffset, int endOffset) {
    auto* v = view();
    if (selectionIndex != 0 || !v) return;
    auto shown = shownText();
    if (endOffset <= startOffset) {
        v->clearSelection();
        return;
    }
    const Character* first = characterAt(shown, std::max(0, startOffset));
    // The view's range includes its last character, hence the minus one. With ab, line feed, c and
    // offsets 1 to 3, offset 2 is the line feed and falls back to b, so b alone is selected.
    const Character* last = characterAt(shown, endOffset - 1);
    if (!first || !last) return;
    v->selectRange({first->page, first->line, first->index}, {last->page, last->line, last->index});
}

// The view has no caret: reading starts at the top of what is shown.
int ReaderPdfViewAccessible::cursorPosition() const { return 0; }
void ReaderPdfViewAccessible::setCursorPosition(int) {}

QString ReaderPdfViewAccessible::text(int startOffset, int endOffset) const {
    auto shown = shownText();
    int start = std::clamp(startOffset, 0, int(shown.text.size()));
    // A negative end stands for the end of the text; an end before the start is raised to it and
    // gives an empty string.
    int end = endOffset < 0 ? int(shown.text.size()) : std::clamp(endOffset, start, int(shown.text.size()));
    return shown.text.mid(start, end - start);
}

int ReaderPdfViewAccessible::characterCount() const { return int(shownText().text.size()); }

QRect ReaderPdfViewAccessible::characterRect(int offset) const {
    auto* v = view();
    if (!v) return {};
    auto shown = shownText();
    const Character* c = characterAt(shown, offset);
    if (!c) return {};
    const auto& lines = v->linesOf(c->page);
    if (c->line >= int(lines.size()) || c->index >= int(lines[std::size_t(c->line)].size())) return {};
    PdfRect box = v->convertRectFromPage(lines[std::size_t(c->line)][std::size_t(c->index)].box, c->page);
    QPoint topLeft = v->viewport()->mapToGlobal(QPoint(int(std::floor(box.x)), int(std::floor(box.y))));
    // The size is rounded up to at least one pixel, so a very thin character still has a
    // rectangle.
    return QRect(topLeft, QSize(std::max(1, int(std::ceil(box.width))), std::max(1, int(std::ceil(box.height)))));
}

int ReaderPdfViewAccessible::offsetAtPoint(const QPoint& point) const {
    auto* v = view();
    if (!v) return -1;
    QPoint local = v->viewport()->mapFromGlobal(point);
    if (!v->viewport()->rect().contains(local)) return -1;
    auto position = v->textPositionAt({double(local.x()), double(local.y())});
    if (!position) return -1;
    for (const auto& c : shownText().characters) {
        if (c.page == position->page && c.line == position->line && c.index == position->character) return c.offset;
    }
    return -1;
}

void ReaderPdfViewAccessible::scrollToSubstring(int startIndex, int) {
    auto* v = view();
    if (!v) return;
    auto shown = shownText();
    // Goes to the page that holds the character, not to its place on the page. An empty text or a
    // negative index leaves the view where it is.
    if (const Character* c = characterAt(shown, startIndex)) v->goToPage(c->page);
}

QString ReaderPdfViewAccessible::attributes(int offset, int* startOffset, int* endOffset) const {
    // One run without attributes.
    *startOffset = 0;
    *endOffset = std::max(offset, characterCount());
    return {};
}

} // namespace tomelet
