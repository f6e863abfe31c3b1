// The sheet that composes a question about a cited passage for an outside AI
// assistant: the citation, the reader's question, the composed text shown
// live as it will be handed over, and copy and share. Talks to no service.
#pragma once

#include "annotations/reader_citation.h"
#include "ui/annotations/share_menu.h"

#include <QDialog>
#include <QPointer>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace tomelet {

class ReaderAskAIView : public QDialog {
public:
    ReaderAskAIView(ReaderCitation citation, ShareServices share = {}, QWidget* parent = nullptr);

    const ReaderCitation& citation() const { return citation_; }
    // The composed text for the question now typed.
    QString composedText() const;
    bool copied() const { return copied_; }

    QPlainTextEdit* questionField() const { return question_; }
    QPlainTextEdit* promptView() const { return prompt_; }
    QPushButton* copyButton() const { return copy_; }
    QPushButton* closeButton() const { return close_; }
    QToolButton* shareButton() const { return shareButton_; }
    ShareMenu* shareMenu() const { return shareMenu_; }

private:
    void questionChanged();
    void copyComposedText();
    void setCopied(bool copied);

    ReaderCitation citation_;
    ShareServices share_;
    bool copied_ = false;
    QPlainTextEdit* question_ = nullptr;
    QPlainTextEdit* prompt_ = nullptr;
    QPushButton* copy_ = nullptr;
    QPushButton* close_ = nullptr;
    QToolButton* shareButton_ = nullptr;
    QPointer<ShareMenu> shareMenu_;
};

} // namespace tomelet
