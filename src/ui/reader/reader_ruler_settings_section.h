// The reading ruler's section of the display settings: on/off, the band's
// colour, width and intensity. A change replaces one field of the store's
// ruler; an unchanged value stores nothing; otherwise the store applies it
// in this window and saves it, and every other reader window follows.
#pragma once

#include "platform/core/signal.h"
#include "reader/reader_ruler_settings.h"
#include "ui/reader/reader_form_section.h"

#include <QString>

#include <vector>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QWidget;

namespace tomelet {

class NativeReaderStore;

class ReaderRulerSettingsSection : public ReaderFormSection {
public:
    // The display keys of the ruler's next- and previous-line shortcuts are
    // named in the footer.
    ReaderRulerSettingsSection(NativeReaderStore& store, const QString& nextLineKeys, const QString& previousLineKeys,
                               QWidget* parent = nullptr);
    ~ReaderRulerSettingsSection() override;

    QCheckBox* toggle() const { return toggle_; }
    QAbstractButton* colorButton(ReaderRulerColor color) const;
    QButtonGroup* widths() const { return widths_; }
    QButtonGroup* intensities() const { return intensities_; }

private:
    void refresh();
    // Copies the ruler, lets `change` replace one field, and stores the
    // copy unless it equals the ruler in force.
    void write(const std::function<void(ReaderRulerSettings&)>& change);

    NativeReaderStore& store_;
    QCheckBox* toggle_;
    std::vector<QAbstractButton*> colors_;
    QButtonGroup* widths_;
    QButtonGroup* intensities_;
    Connection rulerConnection_;
};

} // namespace tomelet
