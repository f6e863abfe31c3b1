/*
 * Feeds the notebook's items to a view and draws each as a row of an icon beside stacked blocks of
 * text. The model holds the items and their page descriptions, matched by row, and the delegate
 * reads both straight from it. Measuring and painting share one path: sizeHint and paint both call
 * layoutRow, which calls wrapped for each block, and a null painter means "measure only". A change
 * to the layout therefore belongs in those two functions, where height and drawing stay in
 * agreement.
 */
#include "ui/annotations/reader_notebook_list.h"

#include "reader/reader_system_colors.h"
#include "ui/annotations/annotation_texts.h"
#include "ui/annotations/reader_highlight_swatch.h"
#include "ui/qt/reader_icon.h"

#include <QApplication>
#include <QPainter>
#include <QTextLayout>

#include <optional>

namespace tomelet {

namespace {

constexpr int kSideMargin = 14;
constexpr int kVerticalMargin = 4;
constexpr int kIconSide = 18;
constexpr int kIconGap = 10;
constexpr int kLineGap = 5;

QColor systemRed() { return QColor::fromRgbF(kReaderSystemRed.red, kReaderSystemRed.green, kReaderSystemRed.blue); }

QFont scaled(const QFont& base, double factor) {
    QFont f = base;
    // A font set in pixels reports a point size of -1, so it is scaled by its pixel size, kept to
    // at least 1.
    if (f.pointSizeF() > 0) {
        f.setPointSizeF(f.pointSizeF() * factor);
    } else {
        f.setPixelSize(std::max(1, static_cast<int>(f.pixelSize() * factor)));
    }
    return f;
}

// Wraps `text` into at most `maxLines` lines of `width`, the last one cut
// with an ellipsis when text remains; paints them at `origin` when a
// painter is given, each underlined in `underline` when set. The height.
int wrapped(QPainter* painter, QPointF origin, int width, const QString& text, const QFont& font, const QColor& colour,
            int maxLines, std::optional<QColor> underline = std::nullopt) {
    QString laid = text;
    // QTextLayout breaks lines at a line separator, not at a newline. The swap is one character
    // for one, so the line offsets below still index `laid`.
    laid.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(laid, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    const QFontMetricsF metrics(font);
    layout.beginLayout();
    std::vector<QTextLine> lines;
    double y = 0;
    bool cut = false;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        // One line beyond the limit is requested just to learn whether text remains. With maxLines
        // 2 and text for 5 lines, the third line sets `cut` and adds nothing to the height.
        if (static_cast<int>(lines.size()) == maxLines) {
            cut = true;
            break;
        }
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
        // A QTextLine is a handle into `layout`, so these must not outlive it.
        lines.push_back(line);
    }
    layout.endLayout();
    if (painter) {
        painter->save();
        painter->setFont(font);
        painter->setPen(colour);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const auto& line = lines[i];
            const QPointF at = origin + line.position();
            QString shown = laid.mid(line.textStart(), line.textLength());
            if (cut && i + 1 == lines.size()) {
                while (!shown.isEmpty() && metrics.horizontalAdvance(shown + QStringLiteral("…")) > width) shown.chop(1);
                shown += QStringLiteral("…");
            }
            // A line ended by a hard break can still carry its separator, which is not meant to be
            // drawn.
            shown.remove(QChar::LineSeparator);
            // Set again for each line, since the underline below leaves its own pen behind.
            painter->setPen(colour);
            // The position given to drawText is the baseline, hence the ascent added to the line's
            // top.
            painter->drawText(at + QPointF(0, line.ascent()), shown);
            if (underline) {
                painter->setPen(QPen(*underline, std::max(1.0, metrics.lineWidth())));
                const double uy = at.y() + line.ascent() + metrics.underlinePos();
                // The underline is as long as the text shown, ellipsis included, not as wide as
                // the column.
                painter->drawLine(QPointF(at.x(), uy), QPointF(at.x() + metrics.horizontalAdvance(shown), uy));
            }
        }
        painter->restore();
    }
    return static_cast<int>(std::ceil(y));
}

} // namespace

// Both lists are replaced inside one reset, so a view does not see new items with old pages.
// rowCount looks at the items alone, so `pageDescriptions` needs one entry per item, in the same
// order.
void ReaderNotebookListModel::setEntries(std::vector<ReaderNotebookItem> items, std::vector<QString> pageDescriptions) {
    beginResetModel();
    items_ = std::move(items);
    pages_ = std::move(pageDescriptions);
    endResetModel();
}

int ReaderNotebookListModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : static_cast<int>(items_.size());
}

QVariant ReaderNotebookListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const auto& entry = item(index.row());
    switch (role) {
    case kIdentifierRole: return QStringLiteral("reader-notebook-item-") + QString::fromStdString(entry.id);
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: {
        // The spoken and plain text follows the order in which the row is drawn: page, quote,
        // note, then the bookmark's label or the general word for a bookmark.
        QStringList parts{pageDescription(index.row())};
        if (entry.quote && !entry.quote->empty()) parts << QString::fromStdString(*entry.quote);
        if (entry.noteBody && !entry.noteBody->empty()) parts << QString::fromStdString(*entry.noteBody);
        if (entry.kind == ReaderNotebookItem::Kind::bookmark) {
            parts << (entry.bookmarkLabel && !entry.bookmarkLabel->empty() ? QString::fromStdString(*entry.bookmarkLabel)
                                                                           : annotationText("ブックマーク"));
        }
        return parts.join(QStringLiteral(" "));
    }
    default: return {};
    }
}

QSize ReaderNotebookRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // The cast is unchecked, so the view must use a ReaderNotebookListModel directly; a proxy
    // model in between would break this and paint.
    const auto* model = static_cast<const ReaderNotebookListModel*>(index.model());
    const int height = layoutRow(nullptr, option, model->item(index.row()), model->pageDescription(index.row()));
    // The fallback of 280 must match the one in layoutRow, or the height would be measured for
    // another width.
    return {option.rect.width() > 0 ? option.rect.width() : 280, height};
}

void ReaderNotebookRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                      const QModelIndex& index) const {
    const auto* model = static_cast<const ReaderNotebookListModel*>(index.model());
    painter->save();
    if (option.state & QStyle::State_MouseOver) {
        QColor hover = option.palette.color(QPalette::Highlight);
        hover.setAlphaF(0.08f);
        painter->fillRect(option.rect, hover);
    }
    layoutRow(painter, option, model->item(index.row()), model->pageDescription(index.row()));
    painter->restore();
}

// Stacks the blocks from the top and returns the row's height, the same with or without a painter.
// Nothing that affects `y` may depend on `painter`, or rows would be drawn at a height other than
// the one measured.
int ReaderNotebookRowDelegate::layoutRow(QPainter* painter, const QStyleOptionViewItem& option,
                                         const ReaderNotebookItem& item, const QString& pageDescription) const {
    const QRect rect = option.rect;
    const int rowWidth = rect.width() > 0 ? rect.width() : 280;
    const int textX = kSideMargin + kIconSide + kIconGap;
    // At a row width of 280, text starts at 14 + 18 + 10 = 42 and is 280 - 42 - 14 = 224 wide. The
    // floor of 40 keeps a very narrow row from wrapping to a zero or negative width.
    const int textWidth = std::max(40, rowWidth - textX - kSideMargin);
    const QFont base = option.font;
    const QFont caption = scaled(base, 0.85);
    const QFont callout = scaled(base, 0.95);
    const QColor primary = option.palette.color(QPalette::Text);
    const QColor secondary = option.palette.color(QPalette::PlaceholderText);
    const QPointF origin(rect.x() + textX, rect.y() + kVerticalMargin);

    if (painter) {
        const QRectF icon(rect.x() + kSideMargin, rect.y() + kVerticalMargin, kIconSide, kIconSide);
        switch (item.kind) {
        case ReaderNotebookItem::Kind::highlight:
            // Growing the 18-point square to 30 keeps its centre, which is what the swatch is
            // placed by, and the 18-point circle then fills the icon's place. A highlight without
            // a colour is shown as yellow.
            paintHighlightSwatch(*painter, icon.adjusted(-6, -6, 6, 6), item.color.value_or(HighlightColor::yellow),
                                 false, option.palette);
            break;
        case ReaderNotebookItem::Kind::note:
            readerIcon(QStringLiteral("text.bubble"), secondary).paint(painter, icon.toRect());
            break;
        case ReaderNotebookItem::Kind::bookmark:
            readerIcon(QStringLiteral("bookmark.fill"), systemRed()).paint(painter, icon.toRect());
            break;
        }
    }

    double y = 0;
    // Each block adds its height and a gap, so `y` is where the next one starts.
    auto next = [&](int height) { y += height + kLineGap; };
    next(wrapped(painter, origin + QPointF(0, y), textWidth, pageDescription, caption, secondary, 1));
    if (item.quote && !item.quote->empty()) {
        // An unset colour compares unequal here, so a quote is underlined just when its colour is
        // underline.
        const auto underline =
            item.color == HighlightColor::underline ? std::optional<QColor>(systemRed()) : std::nullopt;
        next(wrapped(painter, origin + QPointF(0, y), textWidth, QString::fromStdString(*item.quote), callout, primary,
                     kQuoteLines, underline));
    }
    if (item.noteBody && !item.noteBody->empty()) {
        constexpr int kBubble = 14;
        if (painter) {
            readerIcon(QStringLiteral("text.bubble"), primary)
                .paint(painter, QRect(static_cast<int>(origin.x()), static_cast<int>(origin.y() + y + 2), kBubble, kBubble));
        }
        // The note's text is moved right by the bubble and a gap of 4, and its width is reduced by
        // the same 18, so it ends at the same right edge as the quote.
        next(wrapped(painter, origin + QPointF(kBubble + 4, y), textWidth - kBubble - 4,
                     QString::fromStdString(*item.noteBody), callout, primary, kNoteLines));
    }
    if (item.kind == ReaderNotebookItem::Kind::bookmark) {
        const auto label = item.bookmarkLabel && !item.bookmarkLabel->empty()
                               ? QString::fromStdString(*item.bookmarkLabel)
                               : annotationText("ブックマーク");
        next(wrapped(painter, origin + QPointF(0, y), textWidth, label, callout, primary, 2));
    }
    // Takes off the gap after the last block. Blocks of 16 and 34 give y = 60, content 55 and a
    // row of 63; a lone block of 12 is raised to the icon's 18, for a row of 26.
    const int content = static_cast<int>(std::ceil(y - kLineGap));
    return std::max(content, kIconSide) + 2 * kVerticalMargin;
}

} // namespace tomelet
