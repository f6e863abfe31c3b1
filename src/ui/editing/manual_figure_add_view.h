// ManualFigureAddView: the sheet that adds a figure the detection missed,
// either from a rough rectangle on a page (refined later) or from a finished
// image file taken as it is. It hands the input to an action and closes.
#pragma once

#include "model/normalized_rect.h"
#include "platform/core/main_actor.h"
#include "ui/editing/editing_page.h"

#include <QByteArray>
#include <QDialog>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QVBoxLayout;
class QWidget;

namespace tomelet {

class PageCropSelectionView;

enum class ManualFigureAddMode { ai, image };
std::string rawValue(ManualFigureAddMode mode);
// "範囲を自動調整", "完成画像をそのまま追加".
std::string label(ManualFigureAddMode mode);

struct ManualFigureAddInput {
    std::int64_t initialPageNumber = 1;
    std::int64_t pageCount = 0;
    PageForLogicalPage pageForLogicalPage;
    bool supportsAIRefinement = false;
    bool supportsCustomImage = false;
    std::function<void(std::int64_t page, const NormalizedRect& crop, const std::string& instruction)> addManualFigure;
    std::function<void(std::int64_t page, const std::string& title, const std::string& note, const QByteArray& image)>
        addCustomImage;
    // Figure work is running: the store would ignore the hand-off, so "追加"
    // is disabled rather than closing as if the figure were added.
    bool isGeneratingDescriptions = false;
    // Picks one image file; empty: a file dialog over the readable formats.
    std::function<std::optional<QString>(QWidget* parent)> chooseImageFile;
    MainActor* actor = nullptr;
};

class ManualFigureAddView : public QDialog {
public:
    explicit ManualFigureAddView(ManualFigureAddInput input, QWidget* parent = nullptr);

    ManualFigureAddMode mode() const { return mode_; }
    void setMode(ManualFigureAddMode mode);
    std::int64_t selectedPage() const { return selectedPage_; }
    const NormalizedRect& crop() const { return crop_; }
    const std::optional<QByteArray>& imageData() const { return imageData_; }
    const QString& imageName() const { return imageName_; }
    QString imageTitle() const;
    bool canAdd() const;

    // The image picker's result: the file is read whole.
    void importImage(const QString& path);
    void add();

private:
    void rebuildModeSections();
    void refresh();

    ManualFigureAddInput input_;
    ManualFigureAddMode mode_;
    std::int64_t selectedPage_;
    NormalizedRect crop_{0.08, 0.08, 0.84, 0.84};
    std::optional<QByteArray> imageData_;
    QString imageName_;
    QString instruction_;
    QString imageTitleText_;
    QString imageNote_;

    QSpinBox* page_ = nullptr;
    QLabel* pageLabel_ = nullptr;
    QWidget* modeHost_ = nullptr;
    QPushButton* addButton_ = nullptr;
    QLineEdit* titleField_ = nullptr;
    QLabel* preview_ = nullptr;
    QLabel* nameLabel_ = nullptr;
};

} // namespace tomelet
