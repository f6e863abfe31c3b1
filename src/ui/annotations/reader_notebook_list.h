// The notebook's list: a model of the filtered entries and a delegate that
// paints each row (kind icon, page, quote, note, bookmark label), so only
// the rows on screen cost anything.
#pragma once

#include "annotations/reader_notebook.h"

#include <QAbstractListModel>
#include <QStyledItemDelegate>

#include <vector>

namespace tomelet {

class ReaderNotebookListModel : public QAbstractListModel {
public:
    // The row's identifier ("reader-notebook-item-" and the entry's id).
    static constexpr int kIdentifierRole = Qt::UserRole + 1;

    explicit ReaderNotebookListModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

    void setEntries(std::vector<ReaderNotebookItem> items, std::vector<QString> pageDescriptions);
    const ReaderNotebookItem& item(int row) const { return items_.at(static_cast<std::size_t>(row)); }
    const QString& pageDescription(int row) const { return pages_.at(static_cast<std::size_t>(row)); }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<ReaderNotebookItem> items_;
    std::vector<QString> pages_;
};

class ReaderNotebookRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    static constexpr int kQuoteLines = 4;
    static constexpr int kNoteLines = 5;

private:
    // Lays the row out; paints it when `painter` is set. Gives the height.
    int layoutRow(QPainter* painter, const QStyleOptionViewItem& option, const ReaderNotebookItem& item,
                  const QString& pageDescription) const;
};

} // namespace tomelet
