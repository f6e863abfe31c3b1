// FigureEditorView: the sheet in which one figure's texts are corrected as
// typed, or a new crop and description of it is asked for from a rough
// rectangle and a wish. It hands the result to an action and closes.
#pragma once

#include "model/book_figure.h"
#include "platform/core/main_actor.h"
#include "ui/editing/editing_page.h"

#include <QDialog>

#include <functional>
#include <optional>
#include <string>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace tomelet {

class PageCropSelectionView;

struct FigureEditorInput {
    BookFigure figure;
    // The page holding the figure; none: no crop view.
    std::optional<EditingPdfPage> page;
    std::function<void(const NormalizedRect& crop, const std::string& instruction)> regenerate;
    std::function<void(const std::string& kind, const std::string& number, const std::string& title,
                       const std::string& description, const std::string& purpose)>
        saveText;
    // Figure work for the book is running: the store would ignore both
    // actions, so their buttons are disabled instead of closing as if done.
    bool isGeneratingDescriptions = false;
    MainActor* actor = nullptr;
};

class FigureEditorView : public QDialog {
public:
    explicit FigureEditorView(FigureEditorInput input, QWidget* parent = nullptr);

    PageCropSelectionView* cropView() const { return cropView_; }

private:
    void refresh();

    FigureEditorInput input_;
    NormalizedRect crop_;
    QLineEdit* kind_ = nullptr;
    QLineEdit* number_ = nullptr;
    QLabel* preview_ = nullptr;
    QLineEdit* title_ = nullptr;
    QPlainTextEdit* description_ = nullptr;
    QPlainTextEdit* purpose_ = nullptr;
    QPushButton* save_ = nullptr;
    QPlainTextEdit* instruction_ = nullptr;
    QPushButton* regenerate_ = nullptr;
    PageCropSelectionView* cropView_ = nullptr;
};

} // namespace tomelet
