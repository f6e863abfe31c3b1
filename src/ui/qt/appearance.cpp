/*
 * Turns desktop settings read over D-Bus, or the palette where there is no portal, into one
 * AppearanceValues. applyPortalAppearanceSetting folds in each raw setting, both from the first
 * blocking reads and from later SettingChanged signals. A signal goes from the receiver's slot
 * into the source's stored values, then through the source's `changed` to Appearance::refresh,
 * which reads again, compares and emits its own `changed`. Both stages store the new values before
 * they emit, so a listener that reads at once gets them.
 */
#include "ui/qt/appearance.h"

#include <QColor>
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QObject>
#include <QPalette>

#include <cmath>

namespace tomelet {

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kPortalSettings = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString kInterfaceGroup = QStringLiteral("org.gnome.desktop.interface");

// Portal values come wrapped in one or two variants.
QVariant unwrap(QVariant value) {
    // Read replies arrive as a variant inside a variant, signal values in a single one, so peeling
    // until a plain type is left serves both. The bound ends the loop after three layers, however
    // deep the nesting.
    for (int i = 0; i < 3 && value.metaType() == QMetaType::fromType<QDBusVariant>(); ++i)
        value = value.value<QDBusVariant>().variant();
    return value;
}

std::optional<bool> paletteIsDark() {
    if (!QGuiApplication::instance())
        return std::nullopt;
    // Lightness runs from 0 to 1: a window colour of #303030 has about 0.19 and counts as dark,
    // #f0f0f0 about 0.94 and counts as light.
    return QGuiApplication::palette().color(QPalette::Window).lightnessF() < 0.5;
}

class PaletteAppearanceSource : public AppearanceSource {
public:
    AppearanceValues read() override { return {paletteIsDark(), false, 1}; }
};

} // namespace

bool applyPortalAppearanceSetting(AppearanceValues& values, const QString& group, const QString& key,
                                  const QVariant& raw) {
    const QVariant value = unwrap(raw);
    bool ok = false;
    if (group == kAppearanceGroup && key == QStringLiteral("color-scheme")) {
        const uint scheme = value.toUInt(&ok);
        if (!ok || !value.canConvert<uint>())
            return false;
        // 1 prefers dark, 2 prefers light, 0 states no preference.
        values.prefersDark = scheme == 1;
        // True means the value was taken, even when it equals the stored one; Appearance::refresh
        // drops such repeats.
        return true;
    }
    if (group == kInterfaceGroup && key == QStringLiteral("enable-animations")) {
        // Only a real bool is taken, as toBool() would make an answer out of a number or a string
        // too. The setting says that animations are on, the field that motion is reduced, hence
        // the negation.
        if (value.metaType() != QMetaType::fromType<bool>())
            return false;
        values.reducesMotion = !value.toBool();
        return true;
    }
    if (group == kInterfaceGroup && key == QStringLiteral("text-scaling-factor")) {
        const double scale = value.toDouble(&ok);
        // A zero, negative, infinite or NaN scale is useless as a factor for sizes, so the earlier
        // scale stays; 1.25 is stored as it is.
        if (!ok || !std::isfinite(scale) || scale <= 0)
            return false;
        values.textScale = scale;
        return true;
    }
    return false;
}

namespace {

// Receives the portal's SettingChanged signal (a slot is how the bus
// delivers signals to a receiver).
class PortalSignalReceiver : public QObject {
    Q_OBJECT
public:
    std::function<void(const QString&, const QString&, const QDBusVariant&)> onChange;

public Q_SLOTS:
    void settingChanged(const QString& group, const QString& key, const QDBusVariant& value) {
        if (onChange)
            onChange(group, key, value);
    }
};

class PortalAppearanceSource : public AppearanceSource {
public:
    PortalAppearanceSource() {
        // Whatever the portal can't answer keeps the palette's answer.
        values_ = PaletteAppearanceSource().read();
        for (const auto& [group, key] : {std::pair{kAppearanceGroup, QStringLiteral("color-scheme")},
                                         std::pair{kInterfaceGroup, QStringLiteral("enable-animations")},
                                         std::pair{kInterfaceGroup, QStringLiteral("text-scaling-factor")}}) {
            QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kPortalSettings,
                                                               QStringLiteral("Read"));
            call << group << key;
            // Blocks the calling thread for at most a second per key, so three unanswered calls
            // can hold up the constructor for about three seconds. An error or a timeout isn't a
            // ReplyMessage and leaves the value already in place.
            const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 1000);
            if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
                applyPortalAppearanceSetting(values_, group, key, reply.arguments().constFirst());
        }
        receiver_.onChange = [this](const QString& group, const QString& key, const QDBusVariant& value) {
            if (applyPortalAppearanceSetting(values_, group, key, QVariant::fromValue(value)))
                changed.emit();
        };
        QDBusConnection::sessionBus().connect(kPortalService, kPortalPath, kPortalSettings,
                                              QStringLiteral("SettingChanged"), &receiver_,
                                              SLOT(settingChanged(QString, QString, QDBusVariant)));
    }
    ~PortalAppearanceSource() override {
        // The shared appearance may outlive the application at exit; the
        // bus is gone with it then.
        if (!QCoreApplication::instance())
            return;
        QDBusConnection::sessionBus().disconnect(kPortalService, kPortalPath, kPortalSettings,
                                                 QStringLiteral("SettingChanged"), &receiver_,
                                                 SLOT(settingChanged(QString, QString, QDBusVariant)));
    }
    AppearanceValues read() override { return values_; }

private:
    AppearanceValues values_;
    PortalSignalReceiver receiver_;
};

} // namespace

std::shared_ptr<AppearanceSource> makePortalAppearanceSource() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return nullptr;
    if (!bus.interface()->isServiceRegistered(kPortalService).value())
        return nullptr;
    return std::make_shared<PortalAppearanceSource>();
}

std::shared_ptr<AppearanceSource> makePaletteAppearanceSource() { return std::make_shared<PaletteAppearanceSource>(); }

Appearance::Appearance(std::shared_ptr<AppearanceSource> source) : source_(std::move(source)) {
    values_ = source_->read();
    connection_ = source_->changed.connect([this] { refresh(); });
}

void Appearance::refresh() {
    AppearanceValues next = source_->read();
    if (next == values_)
        return;
    values_ = next;
    changed.emit();
}

Appearance& Appearance::shared() {
    // The source is chosen once, on the first call, and kept until exit. The lambda makes that
    // choice inside the initialiser, as an Appearance can't be copied or assigned afterwards.
    static Appearance appearance([] {
        auto portal = makePortalAppearanceSource();
        return portal ? portal : makePaletteAppearanceSource();
    }());
    return appearance;
}

} // namespace tomelet

#include "appearance.moc"
