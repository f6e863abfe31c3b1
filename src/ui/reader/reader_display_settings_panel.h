// The display settings of a reader window, shown in the inspector while its
// panel is `displaySettings`: page layout and display size of this book,
// the reader theme and whether dark leaves the pages' own colours, the
// reading ruler and read-aloud sections, and the way into reading mode. It
// keeps nothing itself: choices go to the store or to the settings
// ("TomeletReaderTheme", "TomeletReaderKeepsPageColorsInDark" and the
// ruler's and read-aloud's keys), and it redraws from them.
//
// The host removes it with deleteLater: its own buttons close it.
#pragma once

#include "platform/core/settings.h"
#include "platform/core/signal.h"
#include "reader/reader_display_mode.h"

#include <QString>
#include <QWidget>

#include <memory>
#include <vector>

class QCheckBox;
class QLabel;
class QScrollArea;
class QToolButton;

namespace tomelet {

class Appearance;
class MainActor;
class NativeReaderStore;
class ReaderFormSection;
class ReaderRulerSettingsSection;
class ReaderSettingsOption;
class ReaderSpeechSettingsSection;
class ReaderThemePicker;

// The display keys of the window's shortcuts the panel names.
struct ReaderDisplaySettingsShortcuts {
    QString readingMode;
    QString rulerNextLine;
    QString rulerPreviousLine;
};

class ReaderDisplaySettingsPanel : public QWidget {
public:
    // `isRightToLeft`: the book binds on the right. The settings are the
    // store's (its display preference store's).
    ReaderDisplaySettingsPanel(NativeReaderStore& store, bool isRightToLeft, Appearance& appearance, MainActor& actor,
                               const ReaderDisplaySettingsShortcuts& shortcuts, QWidget* parent = nullptr);
    ~ReaderDisplaySettingsPanel() override;

    // Closes the panel when it is the open one; nothing otherwise.
    void close();
    // Closes the panel, then hides the window's controls.
    void enterReadingMode();

    ReaderSettingsOption* layoutOption(ReaderDisplayMode layout) const;
    ReaderSettingsOption* fitOption(ReaderFitMode fit) const;
    ReaderFormSection* layoutSection() const { return layoutSection_; }
    ReaderFormSection* fitSection() const { return fitSection_; }
    ReaderThemePicker* themePicker() const { return themePicker_; }
    QCheckBox* keepPageColors() const { return keepPageColors_; }
    ReaderRulerSettingsSection* rulerSection() const { return rulerSection_; }
    ReaderSpeechSettingsSection* speechSection() const { return speechSection_; }
    QToolButton* closeButton() const { return closeButton_; }
    QToolButton* readingModeButton() const { return readingModeButton_; }
    QScrollArea* scrollArea() const { return scroll_; }

private:
    void refresh();
    void refreshKeepColors();

    NativeReaderStore& store_;
    bool isRightToLeft_;
    std::shared_ptr<Settings> settings_;
    QToolButton* closeButton_;
    QScrollArea* scroll_;
    ReaderFormSection* layoutSection_;
    ReaderFormSection* fitSection_;
    std::vector<ReaderSettingsOption*> layoutOptions_;
    std::vector<ReaderSettingsOption*> fitOptions_;
    ReaderThemePicker* themePicker_;
    QCheckBox* keepPageColors_;
    ReaderRulerSettingsSection* rulerSection_;
    ReaderSpeechSettingsSection* speechSection_;
    QToolButton* readingModeButton_;
    std::vector<Connection> connections_;
};

} // namespace tomelet
