// What assistive technology reads of the page view: the text of the pages on
// screen in poppler's order (lines joined by line feeds, pages too), the
// selection in it, where each character is shown, and the character at a
// point. The view installs it for itself; the window adds its own actions.
#pragma once

#include <QAccessibleWidget>

#include <vector>

namespace tomelet {

class ReaderPdfView;

class ReaderPdfViewAccessible final : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit ReaderPdfViewAccessible(ReaderPdfView* view);
    // Makes the view answer with this interface (once per process).
    static void install();

    void* interface_cast(QAccessible::InterfaceType type) override;

    // QAccessibleActionInterface: the view's own actions, then the window's.
    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;

    // QAccessibleTextInterface
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint& point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int* startOffset, int* endOffset) const override;

private:
    // The text on screen, and where each of its characters comes from.
    struct Character {
        int offset = 0; // in UTF-16 units of the text
        int page = -1, line = 0, index = 0;
    };
    struct ShownText {
        QString text;
        std::vector<Character> characters;
    };
    ShownText shownText() const;
    ReaderPdfView* view() const;
    // The character holding `offset` (the last one before it for a line feed).
    static const Character* characterAt(const ShownText& shown, int offset);
};

} // namespace tomelet
