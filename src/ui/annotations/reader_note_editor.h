// The sheet in which a note is written or edited: the quoted passage under
// its page, the note's text, "キャンセル" and "保存". It edits only the body
// and hands the draft, as typed, to the save action.
#pragma once

#include "annotations/reader_annotations_model.h"

#include <QDialog>

#include <functional>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace tomelet {

class ReaderNoteEditor : public QDialog {
public:
    ReaderNoteEditor(ReaderNoteDraft draft, QString pageDescription, std::function<void(ReaderNoteDraft)> save,
                     QWidget* parent = nullptr);

    const ReaderNoteDraft& draft() const { return draft_; }
    QPlainTextEdit* bodyEditor() const { return body_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* cancelButton() const { return cancel_; }
    // The quote row, none when the draft has no quote.
    QLabel* quoteLabel() const { return quote_; }
    // Under the text: how many characters it has of the most a note may
    // have, once it comes near them; past them, how many to take out (and
    // "保存" is off). Hidden otherwise.
    QLabel* lengthLabel() const { return length_; }

    static constexpr int kQuoteLines = 6;
    // The share of the longest note from which the count shows.
    static constexpr std::size_t kLengthShownFrom = ReaderAnnotationsModel::kMaximumNoteCharacters * 9 / 10;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void bodyChanged();
    void colourLength();
    void saveAndClose();

    ReaderNoteDraft draft_;
    std::function<void(ReaderNoteDraft)> saveAction_;
    QPlainTextEdit* body_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QLabel* quote_ = nullptr;
    QLabel* length_ = nullptr;
    bool tooLong_ = false;
};

// The text of `text` that fits in `lines` lines of `width` pixels in
// `font`, the last kept line ending in "…" when some was cut.
QString elidedToLines(const QString& text, const QFont& font, int width, int lines);

} // namespace tomelet
