/*
 * Presents read-aloud as an MPRIS media player on the session bus, so the desktop's media controls
 * can show and steer it. The owner calls activate() with the commands, update() as the reading
 * goes on, and deactivate() at the end; update() has no effect outside that span. State and
 * commands live in Player, under a mutex, because calls from the bus read them on another thread.
 * Incoming calls are answered there and their commands posted to the main actor, while outgoing
 * changes are compared with the last state and announced as PropertiesChanged.
 */
#include "ui/reader/mpris_now_playing.h"

#include "platform/core/localization.h"
#include "platform/core/main_actor.h"
#include "platform/log/platform_log.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QStringList>
#include <QVariantMap>

#include <mutex>
#include <unistd.h>

namespace tomelet {

namespace {

const platformlog::Logger kLog("ReaderSpeech");

const QString kRootInterface = QStringLiteral("org.mpris.MediaPlayer2");
const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
// The one "track": the sentence being read. Outside /org/mpris, which MPRIS
// keeps for itself.
const QString kTrackPath = QStringLiteral("/app/tomelet/ReadAloud/Sentence");

// What clients are told the object offers. It is plain text that nothing checks against the code:
// a method added here also needs its branch in handleMessage(), and a property its value in
// properties(), of the declared type ("x" is a 64-bit integer, "as" a string list).
const char* const kIntrospection = R"(  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="DesktopEntry" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek"><arg direction="in" type="x" name="Offset"/></method>
    <method name="SetPosition"><arg direction="in" type="o" name="TrackId"/><arg direction="in" type="x" name="Position"/></method>
    <method name="OpenUri"><arg direction="in" type="s" name="Uri"/></method>
    <signal name="Seeked"><arg type="x" name="Position"/></signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Rate" type="d" access="read"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="read"/>
    <property name="Position" type="x" access="read"/>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
  <interface name="org.freedesktop.DBus.Properties">
    <method name="Get"><arg direction="in" type="s" name="interface_name"/><arg direction="in" type="s" name="property_name"/><arg direction="out" type="v" name="value"/></method>
    <method name="GetAll"><arg direction="in" type="s" name="interface_name"/><arg direction="out" type="a{sv}" name="properties"/></method>
    <method name="Set"><arg direction="in" type="s" name="interface_name"/><arg direction="in" type="s" name="property_name"/><arg direction="in" type="v" name="value"/></method>
    <signal name="PropertiesChanged"><arg type="s" name="interface_name"/><arg type="a{sv}" name="changed_properties"/><arg type="as" name="invalidated_properties"/></signal>
  </interface>
)";

} // namespace

// The object at /org/mpris/MediaPlayer2. The bus delivers calls on its own
// thread, so what they read is guarded; the actions go to the main actor.
class MprisNowPlaying::Player final : public QDBusVirtualObject {
public:
    Player(MainActor& actor, QDBusConnection connection) : actor_(actor), connection_(std::move(connection)) {}

    QString introspect(const QString&) const override { return QString::fromLatin1(kIntrospection); }

    // Returns true once a reply has been sent. False hands the call back to Qt, which serves
    // introspection through introspect() and answers unknown calls with an error.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QString interface = message.interface();
        const QString member = message.member();
        if (interface == kPropertiesInterface) return handleProperties(message, connection);
        // D-Bus allows a call without an interface; the member name then decides, with Raise and
        // Quit going here and the rest to the player below.
        if (interface == kRootInterface || (interface.isEmpty() && (member == u"Raise" || member == u"Quit"))) {
            if (member != u"Raise" && member != u"Quit") return false;
            // Answered without any action, in line with CanRaise and CanQuit being false.
            connection.send(message.createReply());
            return true;
        }
        if (!interface.isEmpty() && interface != kPlayerInterface) return false;
        std::function<void()> action;
        {
            // The command is copied out under the lock and used after it, so no lock is held while
            // sending or posting.
            std::lock_guard lock(mutex_);
            // Stop, Seek, SetPosition and OpenUri pass with `action` left empty: the caller gets
            // its reply and nothing is posted. Other names are refused.
            if (member == u"Play") action = commands_.play;
            else if (member == u"Pause") action = commands_.pause;
            else if (member == u"PlayPause") action = commands_.toggle;
            else if (member == u"Next") action = commands_.next;
            else if (member == u"Previous") action = commands_.previous;
            else if (member != u"Stop" && member != u"Seek" && member != u"SetPosition" && member != u"OpenUri")
                return false;
        }
        // Answered before the action runs.
        connection.send(message.createReply());
        // Empty when the member has no command or clear() has dropped them all; calling an empty
        // function would throw. The posted copy stays callable even if setCommands() replaces the
        // set before it runs.
        if (action) actor_.post(std::move(action));
        return true;
    }

    // Builds a fresh map under the lock, so a caller gets one consistent state. An unknown
    // interface gives an empty map, which makes GetAll answer with nothing and Get with an
    // unknown-property error.
    QVariantMap properties(const QString& interface) const {
        std::lock_guard lock(mutex_);
        QVariantMap values;
        if (interface == kRootInterface) {
            values[QStringLiteral("CanQuit")] = false;
            values[QStringLiteral("CanRaise")] = false;
            values[QStringLiteral("HasTrackList")] = false;
            values[QStringLiteral("Identity")] = QStringLiteral("Tomelet");
            values[QStringLiteral("DesktopEntry")] = QStringLiteral("tomelet");
            values[QStringLiteral("SupportedUriSchemes")] = QStringList();
            values[QStringLiteral("SupportedMimeTypes")] = QStringList();
        } else if (interface == kPlayerInterface) {
            values[QStringLiteral("PlaybackStatus")] = status_;
            // Rate, MinimumRate and MaximumRate are all 1.0, which tells clients there is no speed
            // to adjust.
            values[QStringLiteral("Rate")] = 1.0;
            values[QStringLiteral("Metadata")] = metadata_;
            values[QStringLiteral("Volume")] = 1.0;
            // The cast matters: a plain int would go out as "i" where "x" is declared.
            values[QStringLiteral("Position")] = qlonglong(0);
            values[QStringLiteral("MinimumRate")] = 1.0;
            values[QStringLiteral("MaximumRate")] = 1.0;
            // The four flags share one state, and show() must announce the same four names when it
            // changes.
            for (const char* name : {"CanGoNext", "CanGoPrevious", "CanPlay", "CanPause"})
                values[QString::fromLatin1(name)] = canControl_;
            values[QStringLiteral("CanSeek")] = false;
            // Constant even while stopped; whether the buttons work is told by the four flags
            // above.
            values[QStringLiteral("CanControl")] = true;
        }
        return values;
    }

    void setCommands(ReaderSpeechRemoteCommands commands) {
        std::lock_guard lock(mutex_);
        commands_ = std::move(commands);
    }

    // Sets what the player shows and announces what changed.
    void show(const QString& status, const QVariantMap& metadata, bool canControl) {
        // Filled under the lock with just the values that differ, then sent after it is released.
        // From the cleared state, a first update while playing announces six entries: the status,
        // the metadata and the four flags.
        QVariantMap changed;
        {
            std::lock_guard lock(mutex_);
            if (status != status_) changed[QStringLiteral("PlaybackStatus")] = status;
            if (metadata != metadata_) changed[QStringLiteral("Metadata")] = metadata;
            if (canControl != canControl_)
                for (const char* name : {"CanGoNext", "CanGoPrevious", "CanPlay", "CanPause"})
                    changed[QString::fromLatin1(name)] = canControl;
            status_ = status;
            metadata_ = metadata;
            canControl_ = canControl;
        }
        // The new state is already stored by now, so a later Get or GetAll sees it even when no
        // signal goes out.
        if (changed.isEmpty() || !connection_.isConnected()) return;
        auto signal = QDBusMessage::createSignal(QString::fromLatin1(kObjectPath), kPropertiesInterface,
                                                 QStringLiteral("PropertiesChanged"));
        // The arguments are the interface, the changed values and the names of properties to fetch
        // anew; the last is empty because each changed value is sent along.
        signal << kPlayerInterface << changed << QStringList();
        connection_.send(signal);
    }

    // The commands go first, so a button pressed while the stop is being announced finds none.
    // What remains equals a new Player's state, ready for the next activate().
    void clear() {
        setCommands({});
        show(QStringLiteral("Stopped"), {}, false);
    }

    QDBusConnection& connection() { return connection_; }

private:
    // The argument count is part of each match, so a Get or GetAll with the wrong number falls
    // through to false. Reading argument 0 before that check is harmless: a missing one becomes an
    // empty string.
    bool handleProperties(const QDBusMessage& message, const QDBusConnection& connection) {
        const auto arguments = message.arguments();
        const QString interface = arguments.value(0).toString();
        if (message.member() == u"GetAll" && arguments.size() == 1) {
            connection.send(message.createReply(QVariant(properties(interface))));
            return true;
        }
        if (message.member() == u"Get" && arguments.size() == 2) {
            const auto values = properties(interface);
            const auto found = values.find(arguments.value(1).toString());
            if (found == values.end()) {
                connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownProperty"),
                                                         QStringLiteral("No such property")));
            } else {
                // The declared result is a variant, so the value is wrapped; bare, CanPlay would
                // go out as "b" instead of "v".
                connection.send(message.createReply(QVariant::fromValue(QDBusVariant(*found))));
            }
            return true;
        }
        if (message.member() == u"Set") {
            connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.PropertyReadOnly"),
                                                     QStringLiteral("The properties are read-only")));
            return true;
        }
        return false;
    }

    // Held by reference: the actor must outlive this object.
    MainActor& actor_;
    QDBusConnection connection_;
    // Guards the commands, status, metadata and canControl_; mutable so that the const
    // properties() can lock it.
    mutable std::mutex mutex_;
    ReaderSpeechRemoteCommands commands_;
    QString status_ = QStringLiteral("Stopped");
    QVariantMap metadata_;
    bool canControl_ = false;

public:
    // Main actor only.
    bool active = false;
    // The name that was obtained, empty while none is held. Kept apart from `registered` because
    // the object can be on the bus without a name.
    QString busName;
    bool registered = false;
};

MprisNowPlaying::MprisNowPlaying(MainActor& actor, QDBusConnection connection)
    : player_(std::make_shared<Player>(actor, std::move(connection))) {}

MprisNowPlaying::MprisNowPlaying(MainActor& actor) : MprisNowPlaying(actor, QDBusConnection::sessionBus()) {}

// The bus was given a plain pointer to the Player, so it is taken off before player_ lets go of
// it.
MprisNowPlaying::~MprisNowPlaying() { deactivate(); }

bool MprisNowPlaying::isActive() const { return player_->active; }

QString MprisNowPlaying::busName() const { return player_->busName; }

// While already active, a call only swaps the commands. Otherwise it puts the object on the bus
// and then takes a name.
void MprisNowPlaying::activate(ReaderSpeechRemoteCommands commands) {
    player_->setCommands(std::move(commands));
    if (player_->active) return;
    // Set before the bus steps and kept if they fail: later calls then don't try again until
    // deactivate() has run, and update() still records the state.
    player_->active = true;
    auto& bus = player_->connection();
    if (!bus.isConnected()) {
        // One warning for the whole run of the program, not one for each activation.
        static std::once_flag warned;
        std::call_once(warned, [] {
            kLog.log(platformlog::LogType::error,
                     "no session bus: read-aloud is not shown on the desktop's media display");
        });
        return;
    }
    // The object comes before the name, so a client that sees the name appear finds the player
    // already there.
    if (!bus.registerVirtualObject(QString::fromLatin1(kObjectPath), player_.get())) {
        kLog.log(platformlog::LogType::error, "the media display's object could not be put on the session bus");
        return;
    }
    player_->registered = true;
    // A second instance of the program keeps its own player.
    for (const QString& name : {QString::fromLatin1(kServiceName),
                                QString::fromLatin1(kServiceName) + QStringLiteral(".instance") +
                                    QString::number(::getpid())}) {
        if (bus.registerService(name)) {
            player_->busName = name;
            return;
        }
    }
    kLog.log(platformlog::LogType::error, "the media display's bus name could not be taken");
}

void MprisNowPlaying::update(const ReaderSpeechNowPlayingInfo& info) {
    if (!player_->active) return;
    QVariantMap metadata;
    // Must be an object path rather than a string on the bus. It is the same for every sentence;
    // the title and page tell them apart.
    metadata[QStringLiteral("mpris:trackid")] = QVariant::fromValue(QDBusObjectPath(kTrackPath));
    metadata[QStringLiteral("xesam:title")] = QString::fromStdString(info.title);
    // Media displays show the artist under the title, so the place in the book goes there, such as
    // "12 / 340" with the word for page. The field is a list, even for one entry.
    metadata[QStringLiteral("xesam:artist")] =
        QStringList{QString::fromStdString(localizedFormat("%lld / %lldページ", {info.pageNumber, info.pageCount}))};
    // The buttons become usable with the first update, not on activation, and stay so while
    // paused.
    player_->show(info.isPlaying ? QStringLiteral("Playing") : QStringLiteral("Paused"), metadata, true);
}

void MprisNowPlaying::deactivate() {
    if (!player_->active) return;
    player_->active = false;
    // Before the name and object are given up, so that clients still hear the change to "Stopped"
    // from a player they know.
    player_->clear();
    auto& bus = player_->connection();
    if (!player_->busName.isEmpty()) bus.unregisterService(player_->busName);
    player_->busName.clear();
    // Checked separately from the name, as registering the object may have failed or a name may
    // not have been granted.
    if (player_->registered) bus.unregisterObject(QString::fromLatin1(kObjectPath));
    player_->registered = false;
}

// Only the first call has an effect; a later one is ignored even with another actor. The flag has
// no lock, so calls belong on one thread.
void MprisNowPlaying::installOnSharedCoordinator(MainActor& actor) {
    static bool installed = false;
    if (installed) return;
    installed = true;
    ReaderSpeechCoordinator::shared()->setNowPlaying(std::make_shared<MprisNowPlaying>(actor));
}

} // namespace tomelet
