// The grouped form of the Settings window: sections with a header above a
// rounded card of rows and an optional footer, and the caption style of its
// secondary texts.
#pragma once

#include <QFrame>
#include <QString>

class QLabel;
class QVBoxLayout;

namespace tomelet {

class SettingsSection : public QWidget {
public:
    explicit SettingsSection(const QString& header, QWidget* parent = nullptr);

    // The card's column; rows are added here.
    QVBoxLayout* rows() const { return rows_; }
    QLabel* header() const { return header_; }
    // Shows `text` under the card.
    void setFooter(const QString& text);
    QLabel* footer() const { return footer_; }

private:
    QLabel* header_;
    QFrame* card_;
    QVBoxLayout* rows_;
    QLabel* footer_;
};

// A word-wrapped caption in the smaller font and the secondary colour.
QLabel* makeCaption(const QString& text, QWidget* parent);
// Applies the caption look to an existing label.
void styleAsCaption(QLabel* label);
// The headline look: the body font, semibold.
void styleAsHeadline(QLabel* label);

// Return in a text field does only what the field itself says, also when
// the form sits in a dialog: no button of `form` becomes the dialog's default.
void keepReturnInFields(QWidget* form);

// The colours the settings views tint their symbols with.
QColor settingsGreen();
QColor settingsOrange();
QColor settingsSecondary(const QWidget* widget);

} // namespace tomelet
