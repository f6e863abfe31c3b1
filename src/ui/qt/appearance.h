// What the desktop says about how windows should look: a dark preference,
// reduced motion and the text scale, with a signal when any of them changes.
// Read from the desktop portal's settings on the session bus (following its
// changes live); without a portal, dark follows the application palette's
// window colour, motion stays on and text is not scaled.
#pragma once

#include "platform/core/signal.h"

#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

namespace tomelet {

struct AppearanceValues {
    // Known dark (true), known light (false), or unknown.
    std::optional<bool> prefersDark;
    bool reducesMotion = false;
    double textScale = 1;

    friend bool operator==(const AppearanceValues&, const AppearanceValues&) = default;
};

// Where the values come from; `changed` is emitted on the main thread when
// the source sees a change.
class AppearanceSource {
public:
    virtual ~AppearanceSource() = default;
    virtual AppearanceValues read() = 0;
    Signal<> changed;
};

// The desktop portal's settings, or none when the session bus has no portal.
std::shared_ptr<AppearanceSource> makePortalAppearanceSource();
// The values the application's palette implies.
std::shared_ptr<AppearanceSource> makePaletteAppearanceSource();

// Folds one portal setting into `values`; settings of no interest, and values
// of the wrong type, change nothing. True when it was one of ours.
bool applyPortalAppearanceSetting(AppearanceValues& values, const QString& group, const QString& key,
                                  const QVariant& value);

class Appearance {
public:
    explicit Appearance(std::shared_ptr<AppearanceSource> source);
    Appearance(const Appearance&) = delete;
    Appearance& operator=(const Appearance&) = delete;

    // The application's: the portal when there is one, the palette otherwise.
    // Made on first use, on the main thread.
    static Appearance& shared();

    // Dark only when the desktop is known dark.
    bool isDark() const { return values_.prefersDark.value_or(false); }
    std::optional<bool> prefersDark() const { return values_.prefersDark; }
    bool reducesMotion() const { return values_.reducesMotion; }
    double textScale() const { return values_.textScale; }
    const AppearanceValues& values() const { return values_; }

    // Emitted after the values changed.
    Signal<> changed;

private:
    void refresh();

    std::shared_ptr<AppearanceSource> source_;
    AppearanceValues values_;
    Connection connection_;
};

} // namespace tomelet
