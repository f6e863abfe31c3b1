// The go-to-page sheet: the reader types a page as printed in the paper book
// or as its place in the PDF; the window's `go` decides, and the sheet shows
// the error it returns or closes when the jump was made.
//
// Main actor (the GUI thread) only.
#pragma once

#include "model/reader_page_labels.h"

#include <QDialog>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

class QAbstractButton;
class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace tomelet {

struct ReaderGoToPageInput {
    std::int64_t pageCount = 1;
    ReaderPageLabels labels;
    std::int64_t currentPage = 1;
    // None when the jump was made.
    std::function<std::optional<ReaderGoToPageError>(std::string_view, ReaderPageNumberKind)> go;
};

class ReaderGoToPageView : public QDialog {
public:
    explicit ReaderGoToPageView(ReaderGoToPageInput input, QWidget* parent = nullptr);

    ReaderPageNumberKind kind() const { return kind_; }
    void setKind(ReaderPageNumberKind kind);
    const std::optional<ReaderGoToPageError>& error() const { return error_; }
    // The field's placeholder for the chosen numbering.
    QString prompt() const;
    QString hint() const;
    // Hands the text as typed to `go`: closes on success, else shows the error.
    void submit();
    // Whether "移動" may run: the text holds more than white space.
    static bool hasInput(const QString& text);

    QLineEdit* field() const { return field_; }
    QPushButton* submitButton() const { return submit_; }
    QWidget* kindPicker() const { return picker_; }
    QLabel* errorLine() const { return errorLine_; }
    QLabel* hintLine() const { return hintLine_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void clearError();

    ReaderGoToPageInput input_;
    ReaderPageNumberKind kind_ = ReaderPageNumberKind::viewer;
    std::optional<ReaderGoToPageError> error_;
    QWidget* picker_ = nullptr;
    QButtonGroup* kinds_ = nullptr;
    QLabel* fieldLabel_ = nullptr;
    QLineEdit* field_ = nullptr;
    QLabel* hintLine_ = nullptr;
    QLabel* errorLine_ = nullptr;
    QPushButton* submit_ = nullptr;
};

} // namespace tomelet
