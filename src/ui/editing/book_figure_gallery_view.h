// BookFigureGalleryView: every figure of the open book as a card with its
// picture in a lazily built grid; jumps to a figure's page, starts the
// cropping and describing of all figures, adds, edits, regenerates and
// deletes single figures through the actions the reader window gives it.
#pragma once

#include "model/book_figure.h"
#include "platform/core/main_actor.h"
#include "ui/editing/editing_page.h"
#include "ui/editing/figure_thumbnail.h"

#include <QByteArray>
#include <QDialog>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QStackedLayout;

namespace tomelet {

class LazyCellGrid;

struct BookFigureGalleryInput {
    std::vector<BookFigure> figures;
    PageForLogicalPage pageForLogicalPage;
    std::int64_t currentPage = 1;
    std::int64_t pageCount = 0;
    std::function<void(std::int64_t page)> selectPage;
    bool isGeneratingDescriptions = false;
    // Every action below is optional; a missing one hides its controls.
    std::function<void()> generateDescriptions;
    std::function<void(std::int64_t page, const NormalizedRect& crop, const std::string& instruction)> addManualFigure;
    std::function<void(std::int64_t page, const std::string& title, const std::string& note, const QByteArray& image)>
        addCustomImage;
    std::function<void(const BookFigure&, const NormalizedRect& crop, const std::string& instruction)> regenerateFigure;
    std::function<void(const BookFigure&, const std::string& kind, const std::string& number, const std::string& title,
                       const std::string& description, const std::string& purpose)>
        saveFigureText;
    std::function<void(const BookFigure&)> excludeFigure;
    // Where thumbnails get stored images; the manual main actor in tests.
    FigureThumbnailServices thumbnails;
    // The capture sheet's file picker (tests give their own).
    std::function<std::optional<QString>(QWidget* parent)> chooseImageFile;
};

// "切り抜き・解説を生成" while any figure has no description, else "…を再生成".
std::string figureGenerateButtonTitle(const std::vector<BookFigure>& figures);

class BookFigureGalleryView : public QDialog {
public:
    explicit BookFigureGalleryView(BookFigureGalleryInput input, QWidget* parent = nullptr);

    // The reader's store published new values (the same values change nothing).
    void setFigures(std::vector<BookFigure> figures);
    void setCurrentPage(std::int64_t page);
    void setGeneratingDescriptions(bool generating);

    LazyCellGrid* grid() const { return grid_; }
    // The card actions a figure offers now ("edit", "regenerate", "exclude").
    std::vector<std::string> cardActions(const BookFigure& figure) const;
    // Runs one of those actions as the card's popover would.
    void runCardAction(const BookFigure& figure, const std::string& action);
    // A click on the card: the reader goes to the page, the gallery closes.
    void openFigure(const BookFigure& figure);
    // Runs the delete confirmation's answer for the figure being excluded.
    void answerExclusion(bool confirmed);
    // Asks before deleting; tests answer through answerExclusion instead.
    std::function<bool(const BookFigure&)> confirmExclusion;
    // The sheet last opened by an add or an edit (tests drive it).
    QDialog* openedSheet() const { return openedSheet_; }

private:
    void refresh();
    void bindCard(QWidget* cell, std::size_t index);
    void takeTheme(QDialog* sheet);
    void showAddFigure();
    void showEditor(const BookFigure& figure);

    BookFigureGalleryInput input_;
    std::optional<BookFigure> excludingFigure_;
    QLabel* count_ = nullptr;
    QPushButton* generate_ = nullptr;
    QPushButton* addToolbar_ = nullptr;
    QPushButton* addEmpty_ = nullptr;
    QPushButton* addHint_ = nullptr;
    QStackedLayout* content_ = nullptr;
    LazyCellGrid* grid_ = nullptr;
    QDialog* openedSheet_ = nullptr;
};

// The sheet the reader window opens for the figure gallery.
QDialog* makeBookFigureGallery(BookFigureGalleryInput input, QWidget* parent = nullptr);

} // namespace tomelet
