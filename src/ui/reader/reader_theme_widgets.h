// The reader's theme on screen: the window's colour scheme, the flat
// backdrop behind the pages, how the page view draws (background, sepia tint,
// inverted pages), and a binding that follows the two theme settings and
// the desktop's appearance so every open window changes together.
#pragma once

#include "platform/core/settings.h"
#include "reader/reader_pdf_coordinator.h"
#include "reader/reader_theme.h"
#include "ui/qt/appearance.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

class QCheckBox;
class QScrollBar;

namespace tomelet {

class ReaderPdfView;

// The palettes the reader window is drawn in.
QPalette readerLightPalette();
QPalette readerDarkPalette();

// Sets the palette for the theme (light for light and sepia, dark for dark,
// the application's for system and anything unreadable) on the window the
// reader `view` stands in, on the view, and on the sheets it opened.
void applyReaderTheme(QWidget* view, std::string_view themeRaw, const Appearance& appearance);

// Draws the box of `box` with an outline in its text colour: on a card
// filled with the theme's base colour the style's own box (filled with that
// same colour, outlined in a shade of the window's) would not show in dark.
void outlineCheckBoxIndicator(QCheckBox* box);

// Draws the thumb of `bar` in a shade that stands 3:1 apart from its groove
// in the palette it is painted with: the style's own thumb is a shade of the
// groove's colour (1.1:1), lost in every theme.
void contrastScrollBarThumb(QScrollBar* bar);

// A flat colour behind the page view; takes no clicks or focus and is
// hidden from assistive technology.
class ReaderPageBackdrop : public QWidget {
public:
    explicit ReaderPageBackdrop(QWidget* parent = nullptr);
    void setColor(ReaderRGB color);
    ReaderRGB color() const { return color_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ReaderRGB color_{0.89, 0.89, 0.9};
};

// Hands the appearance to a window's page: the inversion flag into the value
// the bridge makes its ink from, the background and the tint to the view.
void applyReaderPageAppearance(const ReaderPageAppearance& appearance, NativePDFView& value, ReaderPdfView& view);

// The theme settings as one window sees them. `onChange` runs on the thread
// of `context` whenever the theme, the keep-colours switch or the desktop's
// darkness changed, whichever thread wrote the setting.
class ReaderThemeBinding {
public:
    ReaderThemeBinding(std::shared_ptr<Settings> settings, Appearance& appearance, QObject* context);
    ~ReaderThemeBinding();
    ReaderThemeBinding(const ReaderThemeBinding&) = delete;
    ReaderThemeBinding& operator=(const ReaderThemeBinding&) = delete;

    // The stored theme string ("system" when unset or not a string).
    std::string themeRaw() const;
    bool keepsPageColors() const;
    bool isDark() const { return appearance_.isDark(); }
    ReaderPageAppearance pageAppearance() const;
    ReaderRGB backdrop() const;

    std::function<void()> onChange;

private:
    void changed();

    std::shared_ptr<Settings> settings_;
    Appearance& appearance_;
    QObject* context_;
    std::shared_ptr<ReaderThemeBinding*> self_;
    Connection settingsConnection_;
    Connection appearanceConnection_;
};

} // namespace tomelet
