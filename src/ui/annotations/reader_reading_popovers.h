// The two small panels the annotation layer opens over the reading area: the
// dictionary look-up at the selection, and the translation notice on the
// area's top edge. Both are plain child frames of the reading area, closed
// with their close button or Escape.
#pragma once

#include "platform/dictionary/dictionary_lookup.h"

#include <QFrame>

#include <functional>

class QLabel;
class QPushButton;

namespace tomelet {

class ReaderLookUpPopup : public QFrame {
public:
    // Shows "調べています…" until setResult.
    ReaderLookUpPopup(QString word, QWidget* parent);
    void setResult(const DictionaryLookupResult& result);
    QString shownText() const;
    bool hasResult() const { return hasResult_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLabel* word_ = nullptr;
    QLabel* body_ = nullptr;
    bool hasResult_ = false;
};

class ReaderTranslationPopover : public QFrame {
public:
    // `closed` runs when the reader closes it.
    ReaderTranslationPopover(QString text, std::function<void()> closed, QWidget* parent);
    QPushButton* copyButton() const { return copy_; }
    QPushButton* closeButton() const { return close_; }
    // Centres it on the parent's top edge.
    void place();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void finish();

    QString text_;
    std::function<void()> closed_;
    QPushButton* copy_ = nullptr;
    QPushButton* close_ = nullptr;
};

} // namespace tomelet
