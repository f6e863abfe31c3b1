/*
 * Checks how the desktop's dark, motion and text-scale preferences reach Appearance. A source
 * holds the current values and signals a change; Appearance then takes them over and emits its own
 * signal only if they differ from what it had. The other two tests cover where values come from:
 * single portal settings applied to an AppearanceValues, and the application palette when there is
 * no portal.
 */
#include "ui/qt/appearance.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusVariant>
#include <QPalette>

namespace tomelet {
namespace {

class FakeAppearanceSource : public AppearanceSource {
public:
    AppearanceValues values;
    AppearanceValues read() override { return values; }
    void set(AppearanceValues next) {
        // Stored before the signal goes out, so a listener that calls read() from its handler gets
        // the new values.
        values = next;
        changed.emit();
    }
};

TEST(Appearance, FollowsItsSourceAndSignalsOnlyRealChanges) {
    auto source = std::make_shared<FakeAppearanceSource>();
    Appearance appearance(source);
    EXPECT_FALSE(appearance.isDark()); // unknown is not dark
    EXPECT_EQ(appearance.prefersDark(), std::nullopt);
    int changes = 0;
    auto connection = appearance.changed.connect([&] { ++changes; });

    // The fields are prefersDark, reducesMotion and textScale. The signal is handled within set(),
    // so the count can be checked at once.
    source->set({true, true, 1.25});
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(appearance.isDark());
    EXPECT_TRUE(appearance.reducesMotion());
    EXPECT_DOUBLE_EQ(appearance.textScale(), 1.25);

    source->set({true, true, 1.25}); // the source repeats itself
    EXPECT_EQ(changes, 1);
    source->set({false, true, 1.25});
    EXPECT_EQ(changes, 2);
    EXPECT_FALSE(appearance.isDark());
}

TEST(Appearance, PortalSettingsTable) {
    // Puts the value inside two nested D-Bus variants, a shape portal replies can have; the
    // setting has to be unwrapped down to the plain value.
    auto wrapped = [](QVariant v) { return QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(v)))); };
    struct Case {
        const char* group;
        const char* key;
        QVariant value;
        // The expected return value: whether the setting was recognised and its value usable.
        bool ours;
        AppearanceValues expected;
    };
    // Scheme 1 means dark, while 2 and 0 both give a definite false, not an unknown.
    // enable-animations is inverted: false yields reducesMotion true. A string for a switch, a
    // negative or NaN scale and an unhandled group and key pair are refused and leave the
    // defaults.
    const Case cases[] = {
        {"org.freedesktop.appearance", "color-scheme", QVariant(1u), true, {true, false, 1}},
        {"org.freedesktop.appearance", "color-scheme", wrapped(QVariant(1u)), true, {true, false, 1}},
        {"org.freedesktop.appearance", "color-scheme", QVariant(2u), true, {false, false, 1}},
        {"org.freedesktop.appearance", "color-scheme", QVariant(0u), true, {false, false, 1}},
        {"org.gnome.desktop.interface", "enable-animations", wrapped(QVariant(false)), true, {std::nullopt, true, 1}},
        {"org.gnome.desktop.interface", "enable-animations", QVariant(true), true, {std::nullopt, false, 1}},
        {"org.gnome.desktop.interface", "enable-animations", QVariant(QString("no")), false, {}},
        {"org.gnome.desktop.interface", "text-scaling-factor", wrapped(QVariant(1.5)), true, {std::nullopt, false, 1.5}},
        {"org.gnome.desktop.interface", "text-scaling-factor", QVariant(-2.0), false, {}},
        {"org.gnome.desktop.interface", "text-scaling-factor", QVariant(qQNaN()), false, {}},
        {"org.gnome.desktop.interface", "color-scheme", QVariant(1u), false, {}},
        {"org.freedesktop.appearance", "accent-color", QVariant(1u), false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.group) + " " + c.key);
        // Fresh for each row, so a refused setting that still wrote something would differ from
        // the defaults.
        AppearanceValues values;
        EXPECT_EQ(applyPortalAppearanceSetting(values, c.group, c.key, c.value), c.ours);
        EXPECT_EQ(values, c.expected);
    }
}

TEST(Appearance, WithoutAPortalDarkFollowsThePaletteWindowColour) {
    // The palette is shared by the whole test process, so it is put back at the end. The checks
    // are EXPECTs, which lets a failing one still reach that line.
    const QPalette saved = QApplication::palette();
    // The second colour is the window's: 30 of 255 counts as dark here, and 240 below as light.
    QApplication::setPalette(QPalette(QColor(40, 40, 40), QColor(30, 30, 30)));
    AppearanceValues dark = makePaletteAppearanceSource()->read();
    EXPECT_EQ(dark, (AppearanceValues{true, false, 1}));
    QApplication::setPalette(QPalette(QColor(230, 230, 230), QColor(240, 240, 240)));
    EXPECT_EQ(makePaletteAppearanceSource()->read().prefersDark, false);
    QApplication::setPalette(saved);
}

} // namespace
} // namespace tomelet
