// The floating bar shown beside a text selection: five colour swatches, then
// note and ask-AI, then copy, look-up, translate, share and, on an existing
// highlight, delete. Passive: each click calls one bound action (share opens
// the share menu); the presenter builds a new menu when its values change.
#pragma once

#include "model/annotation_records.h"
#include "ui/annotations/share_menu.h"

#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>

class QToolButton;

namespace tomelet {

class ReaderSwatchButton;

struct ReaderSelectionMenuActions {
    std::function<void(HighlightColor)> highlight;
    std::function<void()> addNote;
    std::function<void()> copy;
    std::function<void()> lookUp;
    std::function<void()> translate;
    std::function<void()> askAI;
    std::function<void()> deleteHighlight;
};

class ReaderSelectionMenu : public QWidget {
public:
    ReaderSelectionMenu(std::optional<HighlightColor> existingColor, QString shareText,
                        ReaderSelectionMenuActions actions, ShareServices share = {}, QWidget* parent = nullptr);

    std::optional<HighlightColor> existingColor() const { return existingColor_; }
    const QString& shareText() const { return shareText_; }
    ReaderSwatchButton* colorButton(HighlightColor color) const;
    // The row's items in order (swatches, dividers, icon buttons).
    QList<QWidget*> items() const;
    // The share menu of the last click on share, while it lives.
    ShareMenu* shareMenu() const { return shareMenu_; }

    static constexpr int kItemSide = 30;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QToolButton* iconButton(const char* symbol, const QString& text, const char* identifier,
                            std::function<void()> action);
    QWidget* divider();
    void showShareMenu(QToolButton* anchor);

    std::optional<HighlightColor> existingColor_;
    QString shareText_;
    ReaderSelectionMenuActions actions_;
    ShareServices share_;
    std::array<ReaderSwatchButton*, 5> colorButtons_{};
    QPointer<ShareMenu> shareMenu_;
};

} // namespace tomelet
