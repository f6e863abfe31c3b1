// The sheet of one series: its volumes in series order, each opened with a
// click, numbered or taken out of the series through its menu, the series
// renamed through the header's menu. It reads the library store's books at
// every change and closes itself once the series has no volume left.
#pragma once

#include "library/library_store.h"
#include "model/book.h"
#include "platform/core/signal.h"

#include <QDialog>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace tomelet {

class SeriesActions;
class WrappedLabel;

class SeriesDetailSheet final : public QDialog {
public:
    // `openBook` is the window's: it closes the sheet and opens the volume.
    SeriesDetailSheet(std::string seriesId, LibraryStore& store, SeriesActions& actions,
                      std::function<void(const Book&)> openBook, QWidget* parent = nullptr);

    const std::string& seriesId() const { return seriesId_; }
    // Every book of the series in the library, in series order.
    std::vector<Book> volumes() const;
    // The first volume's series title, else "シリーズ".
    QString sheetTitle() const;

    // The dialogs, for the menus (and tests): each opens window-modal with
    // its field prefilled.
    QDialog* openVolumeDialog(const Book& book);
    QDialog* openRenameDialog();
    // The dialogs' "変更".
    void applyVolumeEdit(const QString& text);
    void commitRename(const QString& text);

private:
    void rebuild();

    std::string seriesId_;
    LibraryStore& store_;
    SeriesActions& actions_;
    std::function<void(const Book&)> openBook_;
    WrappedLabel* title_;
    QLabel* count_;
    QVBoxLayout* rows_;
    std::optional<Book> volumeEditTarget_;
    std::size_t lastCount_ = 0;
    Connection booksChanged_;
};

} // namespace tomelet
