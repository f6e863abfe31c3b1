// The theme choice of the display settings: four painted swatches (system,
// light, sepia, dark) with their titles, in one row of four or, at large
// text sizes, two rows of two. A click stores the theme's raw value under
// "TomeletReaderTheme"; every reader window follows that setting.
#pragma once

#include "platform/core/settings.h"
#include "platform/core/signal.h"
#include "reader/reader_display_mode.h"

#include <QWidget>

#include <memory>
#include <vector>

class QAbstractButton;
class QGridLayout;

namespace tomelet {

class Appearance;

class ReaderThemePicker : public QWidget {
public:
    ReaderThemePicker(std::shared_ptr<Settings> settings, Appearance& appearance, QWidget* parent = nullptr);
    ~ReaderThemePicker() override;

    int columns() const { return columns_; }
    ReaderTheme selected() const { return selected_; }
    // The swatch height: 46 points times the text scale.
    qreal swatchHeight() const;
    QAbstractButton* button(ReaderTheme theme) const;

private:
    void refresh();
    void arrange();

    std::shared_ptr<Settings> settings_;
    Appearance& appearance_;
    QGridLayout* grid_;
    std::vector<QAbstractButton*> buttons_;
    int columns_ = 0;
    ReaderTheme selected_ = ReaderTheme::system;
    Connection settingsConnection_;
    Connection appearanceConnection_;
};

} // namespace tomelet
