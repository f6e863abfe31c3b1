#include "ui/library/choice_menu_style.h"

#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOptionMenuItem>

namespace tomelet {

namespace {

class ChoiceMenuStyle final : public QProxyStyle {
public:
    ChoiceMenuStyle() : QProxyStyle(QApplication::style()->name()) {}

    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override {
        const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        if (type != CT_MenuItem || !item) return QProxyStyle::sizeFromContents(type, option, size, widget);
        if (isHeader(*item)) {
            // As high as a row holding the same text.
            QStyleOptionMenuItem row(*item);
            row.menuItemType = QStyleOptionMenuItem::Normal;
            QSize header = QProxyStyle::sizeFromContents(type, option, size, widget);
            header.setHeight(std::max(header.height(),
                                      QProxyStyle::sizeFromContents(type, &row, size, widget).height()));
            return header;
        }
        QSize shown = QProxyStyle::sizeFromContents(type, option, size, widget);
        if (isMarkedChoiceWithSymbol(*item)) shown.rwidth() += symbolSpace(option, widget);
        return shown;
    }

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        if (element != CE_MenuItem || !item || !isMarkedChoiceWithSymbol(*item)) {
            QProxyStyle::drawControl(element, option, painter, widget);
            return;
        }
        // The row as a choice without a symbol: its background and mark.
        QStyleOptionMenuItem mark(*item);
        mark.icon = QIcon();
        mark.text.clear();
        QProxyStyle::drawControl(element, &mark, painter, widget);

        // The text, moved past the symbol, in the colour of its row.
        const int space = symbolSpace(option, widget);
        const bool selected = (item->state & State_Selected) && (item->state & State_Enabled);
        QStyleOptionMenuItem label(*item);
        label.icon = QIcon();
        label.checkType = QStyleOptionMenuItem::NotCheckable;
        label.checked = false;
        label.state &= ~State_Selected;
        if (selected) {
            const QColor text = item->palette.color(QPalette::HighlightedText);
            for (auto role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
                label.palette.setColor(role, text);
        }
        QRect moved = item->rect.adjusted(space, 0, 0, 0);
        label.rect = visualRect(item->direction, item->rect, moved);
        QProxyStyle::drawControl(element, &label, painter, widget);

        // The symbol where the text would have begun.
        const int extent = pixelMetric(PM_SmallIconSize, option, widget);
        const QIcon::Mode mode = !(item->state & State_Enabled) ? QIcon::Disabled
                                 : selected                      ? QIcon::Active
                                                                 : QIcon::Normal;
        const QPixmap pixmap = item->icon.pixmap(QSize(extent, extent), painter->device()->devicePixelRatioF(), mode);
        QRect symbol(QPoint(0, 0), QSize(extent, extent));
        symbol.moveCenter(QPoint(item->rect.left() + textOffset(*item) + extent / 2, item->rect.center().y()));
        painter->drawPixmap(visualRect(item->direction, item->rect, symbol), pixmap);
    }

private:
    static bool isHeader(const QStyleOptionMenuItem& item) {
        return item.menuItemType == QStyleOptionMenuItem::Separator && !item.text.isEmpty();
    }

    static bool isMarkedChoiceWithSymbol(const QStyleOptionMenuItem& item) {
        return item.menuItemType == QStyleOptionMenuItem::Normal &&
               item.checkType != QStyleOptionMenuItem::NotCheckable && !item.icon.isNull();
    }

    int symbolSpace(const QStyleOption* option, const QWidget* widget) const {
        return pixelMetric(PM_SmallIconSize, option, widget) + 6;
    }

    // Where the style begins a row's text: past its frame, its check column
    // (as wide as the widest symbol and at least 21, or four fifths of the
    // row's height) and the gap after it.
    static int textOffset(const QStyleOptionMenuItem& item) {
        const int checkColumn =
            std::max(static_cast<int>(item.rect.height() * 0.79), std::max(item.maxIconWidth, 21));
        return 4 + checkColumn + 3;
    }
};

} // namespace

void useChoiceMenuStyle(QMenu* menu) {
    // One style for every such menu, alive for the whole run as styles must
    // outlive their widgets.
    static QStyle* style = new ChoiceMenuStyle;
    menu->setStyle(style);
}

} // namespace tomelet
